// A second process for the random pool's tests: it loads the library as an
// application would and, once the test opens the start gate, either mixes
// one mixer's values or reads the pool until it holds a given value.
//
//   velkor4_pool_mixer LIBRARY GATE mix MIXER COUNT
//   velkor4_pool_mixer LIBRARY GATE read OUT_FILE FINAL_HEX MAX_READS
//
// The pool's directory comes from the environment, as the test set it. A
// reader appends every value it reads (16 raw bytes each) to OUT_FILE.
// Exit status: 0 done, 2 bad arguments, 3 library not loadable, 4 the gate
// never opened, 5 OUT_FILE not writable.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "include/velkor4.h"
#include "tests/pool_mixer/pool_values.h"
#include "tests/support/dynamic_library.h"

namespace {

bool FileExists(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// All processes start together, so that their calls overlap.
bool WaitForGate(const char* gate) {
  for (int i = 0; i < 60000; ++i) {
    if (FileExists(gate)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool ParseHex16(const char* hex, std::uint8_t out[16]) {
  if (std::strlen(hex) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
    char* end = nullptr;
    out[i] = static_cast<std::uint8_t>(std::strtoul(pair, &end, 16));
    if (end != pair + 2) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return 2;
  void* library = testing_support::OpenModule(argv[1]);
  if (library == nullptr) return 3;
  auto getRandom = reinterpret_cast<decltype(&::GetRandom)>(
      testing_support::ModuleAddress(library, "GetRandom"));
  auto setRandom = reinterpret_cast<decltype(&::SetRandom)>(
      testing_support::ModuleAddress(library, "SetRandom"));
  if (getRandom == nullptr || setRandom == nullptr) return 3;
  const std::string job = argv[3];

  if (job == "mix" && argc == 6) {
    unsigned mixer = static_cast<unsigned>(std::atoi(argv[4]));
    unsigned count = static_cast<unsigned>(std::atoi(argv[5]));
    if (mixer >= pool_values::kMaxMixers || count > pool_values::kMaxMixes) return 2;
    if (!WaitForGate(argv[2])) return 4;
    for (unsigned k = 0; k < count; ++k) {
      std::uint8_t step[16];
      pool_values::Step(mixer, k, step);
      setRandom(step);
    }
    return 0;
  }

  if (job == "read" && argc == 7) {
    std::uint8_t last[16];
    if (!ParseHex16(argv[5], last)) return 2;
    long maxReads = std::atol(argv[6]);
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) return 5;
    if (!WaitForGate(argv[2])) return 4;
    for (long i = 0; i < maxReads; ++i) {
      std::uint8_t value[16];
      getRandom(value);
      std::fwrite(value, 1, 16, out);
      if (std::memcmp(value, last, 16) == 0) break;
    }
    return std::fclose(out) == 0 ? 0 : 5;
  }
  return 2;
}
