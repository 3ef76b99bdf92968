// The forms of a digest's block function, forced in turn: two of them
// compared on random chaining words and blocks, and the messages each form
// digests whole.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "soft/digest_forms.h"

namespace testing_support {

using BlockFunction = void (*)(std::uint32_t chaining[4], const std::uint8_t block[64]);

// Every form of each digest (MD5 has no vector-schedule form).
constexpr velkor::BlockForm kMd5Forms[] = {velkor::BlockForm::kPortable,
                                           velkor::BlockForm::kScalarBmi2,
                                           velkor::BlockForm::kTernary};
constexpr velkor::BlockForm kDhaForms[] = {
    velkor::BlockForm::kPortable, velkor::BlockForm::kScalarBmi2, velkor::BlockForm::kTernary,
    velkor::BlockForm::kVectorSchedule};

// One message of random bytes for each length, the same for the same seed.
inline std::vector<std::vector<std::uint8_t>> RandomMessages(
    std::uint32_t seed, std::initializer_list<std::size_t> lengths) {
  std::mt19937 random(seed);
  std::vector<std::vector<std::uint8_t>> messages;
  for (std::size_t length : lengths) {
    std::vector<std::uint8_t> message(length);
    for (std::uint8_t& b : message) b = static_cast<std::uint8_t>(random());
    messages.push_back(message);
  }
  return messages;
}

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
