// The block function: a portable form, and a form for processors with
// three-input logic (AVX-512VL), chosen once per run of blocks.
#include "soft/md5_block.h"

#include <cstring>

#include "soft/cpu_features.h"

// The block function is worth optimising even in debugging builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif

namespace velkor {
namespace {

void BlocksPortable(std::uint32_t state[4], std::uint8_t buffer[64], const std::uint8_t* data,
                    std::uint32_t count) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(buffer, data + 64 * i, 64);
#if defined(__i386__)
    // With seven registers, words forwarded from the copy would be spilled:
    // have them read from the buffer instead.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
#endif
    Md5Transform(a, b, c, d, buffer);
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// VELKOR4_MD5_PORTABLE_ONLY builds the portable form alone (the benchmarks
// build such a copy to measure it beside the other).
#if defined(VELKOR_HAVE_TERNARY_FORM) && !defined(VELKOR4_MD5_PORTABLE_ONLY)
#define VELKOR_MD5_TERNARY 1
#define VELKOR_TERNARY VELKOR_TERNARY_TARGET

// One 32-bit word in the low lane of a vector register; the other lanes are
// carried along unused. On these registers every round function is one
// three-input operation and the rotation is one instruction, so each step
// waits for b through four operations: the round function, the add of the
// early sum, the rotation and the add of b.
typedef std::uint32_t Lane __attribute__((vector_size(16)));

VELKOR_TERNARY __attribute__((always_inline)) inline Lane RotateLane(Lane x, int n) {
  return (x << n) | (x >> (32 - n));
}

// a + X[k] + T[i] is formed first and kept whole (the empty asm stops the
// compiler from re-associating the late term into it).
#define VELKOR_MD5_LANE_STEP(a, b, c, d, k, s, t, function)  \
  do {                                                       \
    Lane early = a + Lane{md5_detail::Word(block, k) + (t)}; \
    __asm__("" : "+v"(early));                               \
    a = RotateLane(early + (function), s) + b;               \
  } while (false)
#define VELKOR_MD5_F(a, b, c, d, k, s, t) \
  VELKOR_MD5_LANE_STEP(a, b, c, d, k, s, t, d ^ (b & (c ^ d)))
#define VELKOR_MD5_G(a, b, c, d, k, s, t) \
  VELKOR_MD5_LANE_STEP(a, b, c, d, k, s, t, (b & d) | (c & ~d))
#define VELKOR_MD5_H(a, b, c, d, k, s, t) VELKOR_MD5_LANE_STEP(a, b, c, d, k, s, t, b ^ c ^ d)
#define VELKOR_MD5_I(a, b, c, d, k, s, t) VELKOR_MD5_LANE_STEP(a, b, c, d, k, s, t, c ^ (b | ~d))

VELKOR_TERNARY __attribute__((always_inline)) inline void TransformTernary(
    Lane& stateA, Lane& stateB, Lane& stateC, Lane& stateD, const std::uint8_t block[64]) {
  Lane a = stateA, b = stateB, c = stateC, d = stateD;

  VELKOR_MD5_ALL_STEPS();
  stateA += a;
  stateB += b;
  stateC += c;
  stateD += d;
}

#undef VELKOR_MD5_F
#undef VELKOR_MD5_G
#undef VELKOR_MD5_H
#undef VELKOR_MD5_I
#undef VELKOR_MD5_LANE_STEP

VELKOR_TERNARY void BlocksTernary(std::uint32_t state[4], std::uint8_t buffer[64],
                                  const std::uint8_t* data, std::uint32_t count) {
  Lane a = {state[0]}, b = {state[1]}, c = {state[2]}, d = {state[3]};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(buffer, data + 64 * i, 64);
    TransformTernary(a, b, c, d, buffer);
  }
  state[0] = a[0];
  state[1] = b[0];
  state[2] = c[0];
  state[3] = d[0];
}
#endif

}  // namespace

bool Md5TernaryAvailable() {
#ifdef VELKOR_MD5_TERNARY
  return TernaryLogicAvailable();
#else
  return false;
#endif
}

void Md5Blocks(std::uint32_t state[4], std::uint8_t buffer[64], const std::uint8_t* data,
               std::uint32_t count) {
  if (count == 0) return;
#ifdef VELKOR_MD5_TERNARY
  if (Md5TernaryAvailable()) {
    BlocksTernary(state, buffer, data, count);
    return;
  }
#endif
  BlocksPortable(state, buffer, data, count);
}

void Md5BlockTernary(std::uint32_t state[4], const std::uint8_t block[64]) {
#ifdef VELKOR_MD5_TERNARY
  std::uint8_t copy[64];
  BlocksTernary(state, copy, block, 1);
#else
  Md5Block(state, block);
#endif
}

void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]) {
  Md5Transform(state[0], state[1], state[2], state[3], block);
}

}  // namespace velkor
