// The DHA digest's fixed values. Every component that produces or checks DHA
// digests must use these same numbers.
//
// Rule, so that anyone can recompute them: each value is the first 32 bits
// of the fractional part of a root of a small prime, floor(frac(root) * 2^32).
//   initial chaining values H0..H3: square roots of 2, 3, 5, 7;
//   additive constants K0..K4:      cube roots of 2, 3, 5, 7, 11.
#pragma once

#include <cstdint>

namespace velkor {

constexpr std::uint32_t kDhaInitialChaining[4] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u,
                                                  0xa54ff53au};
constexpr unsigned kDhaInitialChainingPrimes[4] = {2, 3, 5, 7};

constexpr std::uint32_t kDhaAdditive[5] = {0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u,
                                           0x3956c25bu};
constexpr unsigned kDhaAdditivePrimes[5] = {2, 3, 5, 7, 11};

}  // namespace velkor
