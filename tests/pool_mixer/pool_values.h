// The values that the pool-mixing processes of the tests mix, and how a pool
// value decodes into the number of mixes each process has made.
//
// Mixer m owns bytes m and 8 + m of the pool: after c of its mixes (XORed
// onto a base value) byte m holds c and byte 8 + m holds Check(c). Every
// value the pool can hold while the mixers run therefore decodes into one
// count per mixer; a lost mix shows in the final counts, and a value the
// pool never held (all zero, fill bytes, or torn from two states) breaks the
// tie between the two bytes of some mixer or leaves the counts' range.
#pragma once

#include <cstdint>

namespace pool_values {

constexpr unsigned kMaxMixers = 8;
constexpr unsigned kMaxMixes = 255;

// A permutation of the bytes with Check(0) == 0.
inline std::uint8_t Check(unsigned count) {
  return static_cast<std::uint8_t>(((count * 167u + 29u) & 0xFFu) ^ 29u);
}

// Mixer's value after count mixes, from a base of zero.
inline void Prefix(unsigned mixer, unsigned count, std::uint8_t out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = 0;
  out[mixer] = static_cast<std::uint8_t>(count);
  out[8 + mixer] = Check(count);
}

// The bytes of mixer's mix number k (from 0): Prefix(k + 1) XOR Prefix(k).
inline void Step(unsigned mixer, unsigned k, std::uint8_t out[16]) {
  std::uint8_t before[16];
  Prefix(mixer, k, before);
  Prefix(mixer, k + 1, out);
  for (int i = 0; i < 16; ++i) out[i] ^= before[i];
}

// Counts of value XOR base for mixers 0 to mixers - 1, each at most mixes;
// false when the value cannot have been held.
inline bool Decode(const std::uint8_t value[16], const std::uint8_t base[16], unsigned mixers,
                   unsigned mixes, unsigned counts[kMaxMixers]) {
  for (unsigned m = 0; m < kMaxMixers; ++m) {
    unsigned count = value[m] ^ base[m];
    std::uint8_t check = static_cast<std::uint8_t>(value[8 + m] ^ base[8 + m]);
    if (m >= mixers) {
      if (count != 0 || check != 0) return false;
      counts[m] = 0;
      continue;
    }
    if (count > mixes || check != Check(count)) return false;
    counts[m] = count;
  }
  return true;
}

}  // namespace pool_values
