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

  VELKOR_MD5_F(a, b, c, d, 0, 7, 0xd76aa478u);
  VELKOR_MD5_F(d, a, b, c, 1, 12, 0xe8c7b756u);
  VELKOR_MD5_F(c, d, a, b, 2, 17, 0x242070dbu);
  VELKOR_MD5_F(b, c, d, a, 3, 22, 0xc1bdceeeu);
  VELKOR_MD5_F(a, b, c, d, 4, 7, 0xf57c0fafu);
  VELKOR_MD5_F(d, a, b, c, 5, 12, 0x4787c62au);
  VELKOR_MD5_F(c, d, a, b, 6, 17, 0xa8304613u);
  VELKOR_MD5_F(b, c, d, a, 7, 22, 0xfd469501u);
  VELKOR_MD5_F(a, b, c, d, 8, 7, 0x698098d8u);
  VELKOR_MD5_F(d, a, b, c, 9, 12, 0x8b44f7afu);
  VELKOR_MD5_F(c, d, a, b, 10, 17, 0xffff5bb1u);
  VELKOR_MD5_F(b, c, d, a, 11, 22, 0x895cd7beu);
  VELKOR_MD5_F(a, b, c, d, 12, 7, 0x6b901122u);
  VELKOR_MD5_F(d, a, b, c, 13, 12, 0xfd987193u);
  VELKOR_MD5_F(c, d, a, b, 14, 17, 0xa679438eu);
  VELKOR_MD5_F(b, c, d, a, 15, 22, 0x49b40821u);

  VELKOR_MD5_G(a, b, c, d, 1, 5, 0xf61e2562u);
  VELKOR_MD5_G(d, a, b, c, 6, 9, 0xc040b340u);
  VELKOR_MD5_G(c, d, a, b, 11, 14, 0x265e5a51u);
  VELKOR_MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aau);
  VELKOR_MD5_G(a, b, c, d, 5, 5, 0xd62f105du);
  VELKOR_MD5_G(d, a, b, c, 10, 9, 0x02441453u);
  VELKOR_MD5_G(c, d, a, b, 15, 14, 0xd8a1e681u);
  VELKOR_MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8u);
  VELKOR_MD5_G(a, b, c, d, 9, 5, 0x21e1cde6u);
  VELKOR_MD5_G(d, a, b, c, 14, 9, 0xc33707d6u);
  VELKOR_MD5_G(c, d, a, b, 3, 14, 0xf4d50d87u);
  VELKOR_MD5_G(b, c, d, a, 8, 20, 0x455a14edu);
  VELKOR_MD5_G(a, b, c, d, 13, 5, 0xa9e3e905u);
  VELKOR_MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8u);
  VELKOR_MD5_G(c, d, a, b, 7, 14, 0x676f02d9u);
  VELKOR_MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8au);

  VELKOR_MD5_H(a, b, c, d, 5, 4, 0xfffa3942u);
  VELKOR_MD5_H(d, a, b, c, 8, 11, 0x8771f681u);
  VELKOR_MD5_H(c, d, a, b, 11, 16, 0x6d9d6122u);
  VELKOR_MD5_H(b, c, d, a, 14, 23, 0xfde5380cu);
  VELKOR_MD5_H(a, b, c, d, 1, 4, 0xa4beea44u);
  VELKOR_MD5_H(d, a, b, c, 4, 11, 0x4bdecfa9u);
  VELKOR_MD5_H(c, d, a, b, 7, 16, 0xf6bb4b60u);
  VELKOR_MD5_H(b, c, d, a, 10, 23, 0xbebfbc70u);
  VELKOR_MD5_H(a, b, c, d, 13, 4, 0x289b7ec6u);
  VELKOR_MD5_H(d, a, b, c, 0, 11, 0xeaa127fau);
  VELKOR_MD5_H(c, d, a, b, 3, 16, 0xd4ef3085u);
  VELKOR_MD5_H(b, c, d, a, 6, 23, 0x04881d05u);
  VELKOR_MD5_H(a, b, c, d, 9, 4, 0xd9d4d039u);
  VELKOR_MD5_H(d, a, b, c, 12, 11, 0xe6db99e5u);
  VELKOR_MD5_H(c, d, a, b, 15, 16, 0x1fa27cf8u);
  VELKOR_MD5_H(b, c, d, a, 2, 23, 0xc4ac5665u);

  VELKOR_MD5_I(a, b, c, d, 0, 6, 0xf4292244u);
  VELKOR_MD5_I(d, a, b, c, 7, 10, 0x432aff97u);
  VELKOR_MD5_I(c, d, a, b, 14, 15, 0xab9423a7u);
  VELKOR_MD5_I(b, c, d, a, 5, 21, 0xfc93a039u);
  VELKOR_MD5_I(a, b, c, d, 12, 6, 0x655b59c3u);
  VELKOR_MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92u);
  VELKOR_MD5_I(c, d, a, b, 10, 15, 0xffeff47du);
  VELKOR_MD5_I(b, c, d, a, 1, 21, 0x85845dd1u);
  VELKOR_MD5_I(a, b, c, d, 8, 6, 0x6fa87e4fu);
  VELKOR_MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0u);
  VELKOR_MD5_I(c, d, a, b, 6, 15, 0xa3014314u);
  VELKOR_MD5_I(b, c, d, a, 13, 21, 0x4e0811a1u);
  VELKOR_MD5_I(a, b, c, d, 4, 6, 0xf7537e82u);
  VELKOR_MD5_I(d, a, b, c, 11, 10, 0xbd3af235u);
  VELKOR_MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bbu);
  VELKOR_MD5_I(b, c, d, a, 9, 21, 0xeb86d391u);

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

void Md5BlockPortable(std::uint32_t state[4], const std::uint8_t block[64]) {
  Md5Transform(state[0], state[1], state[2], state[3], block);
}

void Md5BlockTernary(std::uint32_t state[4], const std::uint8_t block[64]) {
#ifdef VELKOR_MD5_TERNARY
  std::uint8_t copy[64];
  BlocksTernary(state, copy, block, 1);
#else
  Md5BlockPortable(state, block);
#endif
}

void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]) {
  Md5Transform(state[0], state[1], state[2], state[3], block);
}

}  // namespace velkor
