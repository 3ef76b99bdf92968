// The processor's own name for itself (cpuid's brand string, 48 characters at
// most, leading spaces trimmed), for every benchmark's first line.
#pragma once

#include <cpuid.h>

#include <cstring>
#include <string>

namespace bench {

inline std::string ProcessorName() {
  unsigned words[12] = {};
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return "(no name)";
  for (unsigned i = 0; i < 3; ++i) {
    __get_cpuid(0x80000002u + i, &words[4 * i], &words[4 * i + 1], &words[4 * i + 2],
                &words[4 * i + 3]);
  }
  char name[49] = {};
  std::memcpy(name, words, 48);
  std::string text = name;
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

}  // namespace bench
