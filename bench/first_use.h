// What the digests' first-use measurement took and chose, printed by every
// benchmark of the digests: each form's time on 4 KiB in the first-level
// cache (core cycles per byte) and the form chosen.
#pragma once

#include <cstdio>

#include "soft/digest_forms.h"

namespace bench {

inline void PrintFirstUse(const velkor::FormTimings& timings, const velkor::DigestForms& forms,
                          double ticksPerCycle) {
  std::printf("First-use measurement (4 KiB, core cycles/byte):\n");
  const struct {
    const char* digest;
    const double* times;
    velkor::BlockForm chosen;
  } rows[] = {{"MD5", timings.md5, forms.md5}, {"DHA", timings.dha, forms.dha}};
  for (const auto& row : rows) {
    std::printf("  %s:", row.digest);
    for (int form = 0; form < velkor::kBlockFormCount; ++form) {
      if (row.times[form] <= 0) continue;
      std::printf("  %s %.3f", velkor::BlockFormName(static_cast<velkor::BlockForm>(form)),
                  row.times[form] / ticksPerCycle);
    }
    std::printf("; chosen: %s\n", velkor::BlockFormName(row.chosen));
  }
}

// The check that a chosen form is within 3 % of the fastest form of the
// same run: prints the line and returns whether it is.
inline bool WithinThreePercent(const char* what, unsigned length, double chosen, double fastest) {
  const bool ok = chosen <= 1.03 * fastest;
  std::printf("%u bytes: %s %.3f times the fastest form: %s\n", length, what, chosen / fastest,
              ok ? "within 3 %" : "NOT within 3 %");
  return ok;
}

}  // namespace bench
