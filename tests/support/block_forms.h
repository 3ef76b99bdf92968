// Two forms of one block function (chaining words in memory, one 64-byte
// block) compared on random chaining words and blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace testing_support {

using BlockFunction = void (*)(std::uint32_t chaining[4], const std::uint8_t block[64]);

// Success when `tested` leaves the same chaining words as `expected` in every
// trial; otherwise names the first trial and word that differ.
inline ::testing::AssertionResult BlockFormsAgree(BlockFunction expected, BlockFunction tested,
                                                  std::uint32_t seed, int trials = 500) {
  std::mt19937 random(seed);
  for (int trial = 0; trial < trials; ++trial) {
    std::uint32_t want[4], got[4];
    for (int i = 0; i < 4; ++i) want[i] = got[i] = static_cast<std::uint32_t>(random());
    std::uint8_t block[64];
    for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(random());
    expected(want, block);
    tested(got, block);
    for (int i = 0; i < 4; ++i) {
      if (got[i] != want[i]) {
        return ::testing::AssertionFailure()
               << "trial " << trial << ", word " << i << ": " << got[i] << " instead of " << want[i];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
