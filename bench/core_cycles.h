// Core cycles on machines without a cycle counter (virtual ones): a chain of
// dependent additions takes one core cycle per addition, so its time-stamp
// ticks per addition are the ticks per core cycle, measured between the
// runs they are compared with (the core's clock differs from the counter's).
#pragma once

#include <x86intrin.h>

#include <cstdint>

namespace bench {

// Time-stamp ticks of `iterations` rounds of 8 dependent additions.
inline std::uint64_t ChainTicks(int iterations) {
  std::uint32_t value = 0;
  std::uint64_t start = __rdtsc();
  for (int i = 0; i < iterations; ++i) {
    __asm__ __volatile__(
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
        : "+r"(value));
  }
  std::uint64_t ticks = __rdtsc() - start;
  __asm__ __volatile__("" : : "r"(value));
  return ticks;
}

// Ticks per core cycle: the quickest of 200 chains of 4,000 additions.
inline double TicksPerCycle() {
  std::uint64_t best = UINT64_MAX;
  for (int round = 0; round < 200; ++round) {
    std::uint64_t ticks = ChainTicks(500);
    if (ticks < best) best = ticks;
  }
  return static_cast<double>(best) / 4000.0;
}

}  // namespace bench
