// One DHA step's function and additions, shared by the forms whose steps run
// in general-purpose registers.
#pragma once

#include <cstdint>

namespace velkor {

// Each step's boolean function, written so that the part that waits for X0
// (the word the previous step has just produced) is as short as possible:
// one operation for kinds 0 and 3, two for kinds 1 and 2. The forms equal
// the definitions bit for bit; in kind 3 the two terms have no bit in
// common ((x0 & x1) | (x1 & r) | (x0 & r) = (x0 & (x1 ^ r)) | (x1 & r)), so
// their OR is their sum and joins the step's additions.
template <int kind>
__attribute__((always_inline)) inline std::uint32_t StepSum(std::uint32_t x0, std::uint32_t x1,
                                                            std::uint32_t r, std::uint32_t addend) {
  if (kind == 0) return (x0 ^ (x1 ^ r)) + addend;        // x0 ^ x1 ^ r
  if (kind == 1) return (r ^ (x0 & (x1 ^ r))) + addend;  // (x0 & x1) | (~x0 & r)
  if (kind == 2) return (x1 ^ (x0 | ~r)) + addend;       // as defined
  return (x0 & (x1 ^ r)) + ((x1 & r) + addend);          // majority
}

}  // namespace velkor
