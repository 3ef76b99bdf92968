// The block function in three forms: portable, the same compiled for BMI1
// and BMI2, and one for processors with three-input logic (AVX-512VL); the
// table in digest_forms.cpp says which one a processor runs.
#include "soft/md5_block.h"

#include <cstring>

#include "soft/cpu_features.h"

#ifdef VELKOR_HAVE_TERNARY_FORM
#include <immintrin.h>
#endif

// The block function is worth optimising even in debugging builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif

namespace velkor {
namespace {

// The scalar steps over a run of blocks, compiled twice: for any processor,
// and for BMI1 and BMI2, where c & ~d is one and-not and a rotation can
// write another register than its source (rorx), which spares the copies
// that two-operand forms need, most of all with the 32-bit build's seven
// registers.
__attribute__((always_inline)) inline void ScalarBlocks(std::uint32_t state[4],
                                                        std::uint8_t buffer[64],
                                                        const std::uint8_t* data,
                                                        std::uint32_t count) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::uint32_t i = 0; i < count; ++i) {
    // data may be the buffer itself, its one block already there. (A
    // memmove here would be a call in the 32-bit build.)
    if (data != buffer) std::memcpy(buffer, data + 64 * i, 64);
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

void BlocksPortable(std::uint32_t state[4], std::uint8_t buffer[64], const std::uint8_t* data,
                    std::uint32_t count) {
  ScalarBlocks(state, buffer, data, count);
}

#ifdef VELKOR_HAVE_BMI2_FORM
VELKOR_BMI2_TARGET void BlocksBmi2(std::uint32_t state[4], std::uint8_t buffer[64],
                                   const std::uint8_t* data, std::uint32_t count) {
  ScalarBlocks(state, buffer, data, count);
}
#endif

#ifdef VELKOR_HAVE_TERNARY_FORM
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

// The block into the buffer in sixteen-byte moves, all loaded before any is
// stored (data may be the buffer). A compiler's 64-byte copy for this target
// would be one 512-bit move, which lowers the core's clock and closes a
// vector port for a while after it.
VELKOR_TERNARY __attribute__((always_inline)) inline void CopyBlockTernary(
    std::uint8_t buffer[64], const std::uint8_t* source) {
  const __m128i* from = reinterpret_cast<const __m128i*>(source);
  __m128i part0 = _mm_loadu_si128(from), part1 = _mm_loadu_si128(from + 1);
  __m128i part2 = _mm_loadu_si128(from + 2), part3 = _mm_loadu_si128(from + 3);
  __m128i* to = reinterpret_cast<__m128i*>(buffer);
  _mm_storeu_si128(to, part0);
  _mm_storeu_si128(to + 1, part1);
  _mm_storeu_si128(to + 2, part2);
  _mm_storeu_si128(to + 3, part3);
}

VELKOR_TERNARY void BlocksTernary(std::uint32_t state[4], std::uint8_t buffer[64],
                                  const std::uint8_t* data, std::uint32_t count) {
  Lane a = {state[0]}, b = {state[1]}, c = {state[2]}, d = {state[3]};
  for (std::uint32_t i = 0; i < count; ++i) {
    CopyBlockTernary(buffer, data + 64 * i);
    // The words are loaded from the buffer, not extracted from the copy's
    // registers on the ports the steps need.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
    TransformTernary(a, b, c, d, buffer);
  }
  state[0] = a[0];
  state[1] = b[0];
  state[2] = c[0];
  state[3] = d[0];
}
#endif

}  // namespace

void Md5BlocksInForm(BlockForm form, std::uint32_t state[4], std::uint8_t buffer[64],
                     const std::uint8_t* data, std::uint32_t count) {
  if (count == 0) return;
  switch (form) {
#ifdef VELKOR_HAVE_TERNARY_FORM
    case BlockForm::kTernary:
      BlocksTernary(state, buffer, data, count);
      return;
#endif
#ifdef VELKOR_HAVE_BMI2_FORM
    case BlockForm::kScalarBmi2:
      BlocksBmi2(state, buffer, data, count);
      return;
#endif
    default:
      BlocksPortable(state, buffer, data, count);
      return;
  }
}

void Md5Blocks(std::uint32_t state[4], std::uint8_t buffer[64], const std::uint8_t* data,
               std::uint32_t count) {
  Md5BlocksInForm(DigestFormsOfThisProcessor().md5, state, buffer, data, count);
}

void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]) {
  Md5Transform(state[0], state[1], state[2], state[3], block);
}

}  // namespace velkor
