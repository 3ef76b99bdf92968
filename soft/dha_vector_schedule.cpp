// DHA for processors without three-input vector logic: the schedule and the
// additions of its constants run four words at a time in vector registers
// (AVX2 natively, SSE2 in the 32-bit build), and so does most of the
// feed-forward, leaving the general-purpose registers and the ALU ports to
// the 80 steps, which keep BMI2's rorx and andn.
#include "soft/dha.h"

// No automatic vectorising: the steps are scalar on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2", "no-tree-vectorize")
#endif

#include <cstdint>
#include <utility>

#include "soft/dha_constants.h"
#include "soft/cpu_features.h"
#include "soft/dha_step.h"

#ifdef VELKOR_HAVE_VECTOR_SCHEDULE_FORM
#include <immintrin.h>

#define VELKOR_VS VELKOR_VECTOR_SCHEDULE_TARGET __attribute__((always_inline)) inline

namespace velkor {
// Its own names: the digest tests compile this file beside dha.cpp.
namespace vector_form {
namespace {

__attribute__((always_inline)) inline std::uint32_t Rotl(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The additive constants of schedule words 4m to 4m + 3, by m mod 5; word
// 4m + 2, whose step is of kind 2, carries one less (KindTwoStep).
alignas(16) constexpr std::uint32_t kQuadConstants[5][4] = {
    {kDhaAdditive[0], kDhaAdditive[1], kDhaAdditive[2] - 1, kDhaAdditive[3]},
    {kDhaAdditive[4], kDhaAdditive[0], kDhaAdditive[1] - 1, kDhaAdditive[2]},
    {kDhaAdditive[3], kDhaAdditive[4], kDhaAdditive[0] - 1, kDhaAdditive[1]},
    {kDhaAdditive[2], kDhaAdditive[3], kDhaAdditive[4] - 1, kDhaAdditive[0]},
    {kDhaAdditive[1], kDhaAdditive[2], kDhaAdditive[3] - 1, kDhaAdditive[4]}};

// Kind 2, x1 ^ (x0 | ~r), is ~(x1 ^ (~x0 & r)), and ~y is -y - 1: with the
// 1 taken off the stored W + K, the step is an and-not, an XOR and a
// subtraction, with no NOT of its own.
__attribute__((always_inline)) inline std::uint32_t KindTwoStep(std::uint32_t x0, std::uint32_t x1,
                                                                std::uint32_t r,
                                                                std::uint32_t addendLessOne) {
  return addendLessOne - (x1 ^ (~x0 & r));
}

// Kind 1, (x0 & x1) | (~x0 & r): the two terms have no bit in common, so
// their OR is their sum, and the and-not needs no copy of R.
__attribute__((always_inline)) inline std::uint32_t KindOneStep(std::uint32_t x0, std::uint32_t x1,
                                                                std::uint32_t r,
                                                                std::uint32_t addend) {
  return (x0 & x1) + ((~x0 & r) + addend);
}

// Words n to 3 of low, then words 0 to n - 1 of high: the four words that
// start n words into the pair (low, high).
template <int n>
VELKOR_VS __m128i Window(__m128i high, __m128i low) {
#if defined(__x86_64__)
  return _mm_alignr_epi8(high, low, 4 * n);
#else
  if constexpr (n == 2) {
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(low), _mm_castsi128_pd(high), 1));
  } else {
    return _mm_or_si128(_mm_srli_si128(low, 4 * n), _mm_slli_si128(high, 16 - 4 * n));
  }
#endif
}

template <int n>
VELKOR_VS __m128i RotateQuad(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// Four big-endian words of the block.
VELKOR_VS __m128i LoadQuad(const std::uint8_t* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#if defined(__x86_64__)
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
#else
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
#endif
}

// Quad m (words 4m to 4m + 3) of the schedule of `block`, from its earlier
// quads, stored with the words' constants added. Words 16 to 31 follow the
// definition, whose nearest lag is five words. From word 32 on, the rule
// applied to its own four terms cancels the repeated ones (XOR) and leaves
// Wj = rotl(W(j-10) ^ W(j-12) ^ W(j-22) ^ W(j-32), 2): lags 12 and 32 are
// whole quads, so a quad waits for the quad three back, not the one before.
template <int m>
VELKOR_VS void ScheduleQuad(__m128i quads[20], const std::uint8_t* block,
                            std::uint32_t* scheduled) {
  if constexpr (m < 4) {
    quads[m] = LoadQuad(block + 16 * m);
  } else if constexpr (m < 8) {
    __m128i terms = _mm_xor_si128(Window<3>(quads[m - 1], quads[m - 2]),
                                  Window<2>(quads[m - 1], quads[m - 2]));
    terms = _mm_xor_si128(terms, _mm_xor_si128(Window<1>(quads[m - 2], quads[m - 3]), quads[m - 4]));
    quads[m] = RotateQuad<1>(terms);
  } else {
    __m128i terms = _mm_xor_si128(Window<2>(quads[m - 2], quads[m - 3]), quads[m - 3]);
    terms = _mm_xor_si128(terms, _mm_xor_si128(Window<2>(quads[m - 5], quads[m - 6]), quads[m - 8]));
    quads[m] = RotateQuad<2>(terms);
  }
  const __m128i constants = _mm_load_si128(reinterpret_cast<const __m128i*>(kQuadConstants[m % 5]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(scheduled + 4 * m), _mm_add_epi32(quads[m], constants));
}

template <int... m>
VELKOR_VS void ScheduleBlock(const std::uint8_t* block, std::uint32_t* scheduled,
                             std::integer_sequence<int, m...>) {
  __m128i quads[20];
  (ScheduleQuad<m>(quads, block, scheduled), ...);
}

// Steps 0 to 75 store their X0. The feed-forward sums those of steps 0 to
// 71 four at a time, for X0 and for rotl(X0, 23) (the X1 of the step after),
// while the steps go on; those of steps 72 to 75 from memory and those of
// 76 to 79 from the working words, in general-purpose registers, so that
// the next block waits for few additions after step 79. (Summing steps 72
// to 75 in vector registers too measured slower: their words are loaded
// before their stores are written; summing fewer in vector registers
// measured slower as well: the ALU ports are the steps'.)
constexpr int kStoredSteps = 76;
constexpr int kVectorSummedQuads = 18;

// One block's state: the working words, its stored schedule (W + K), the X0
// it has produced, the vector sums, and the next block's schedule as it is
// being formed.
struct BlockSteps {
  std::uint32_t x0, x1, x2, x3;
  const std::uint32_t* scheduled;
  std::uint32_t* produced;
  __m128i sum0, sum1;
  __m128i nextQuads[20];
  const std::uint8_t* nextBlock;
  std::uint32_t* nextScheduled;
};

template <int i>
VELKOR_VS void Step(BlockSteps& s) {
  const std::uint32_t r = Rotl(s.x2, 3);
  const std::uint32_t addend = s.x3 + s.scheduled[i];
  std::uint32_t next;
  if constexpr (i % 4 == 1) {
    next = KindOneStep(s.x0, s.x1, r, addend);
  } else if constexpr (i % 4 == 2) {
    next = KindTwoStep(s.x0, s.x1, r, addend);
  } else {
    next = StepSum<i % 4>(s.x0, s.x1, r, addend);
  }
  s.x3 = s.x2;
  s.x2 = s.x1;
  s.x1 = Rotl(s.x0, 23);
  s.x0 = next;
  if constexpr (i < kStoredSteps) s.produced[i] = next;
}

// Steps 4g to 4g + 3; quad g of the next block's schedule, so that its
// vector operations run beside the steps; and the stored X0 of steps
// 4g - 8 to 4g - 5, long since written, into the sums.
template <int g>
VELKOR_VS void Group(BlockSteps& s) {
  Step<4 * g>(s);
  Step<4 * g + 1>(s);
  Step<4 * g + 2>(s);
  Step<4 * g + 3>(s);
  ScheduleQuad<g>(s.nextQuads, s.nextBlock, s.nextScheduled);
  if constexpr (g >= 2 && g - 2 < kVectorSummedQuads) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.produced + 4 * (g - 2)));
    s.sum0 = _mm_add_epi32(s.sum0, x0);
    s.sum1 = _mm_add_epi32(s.sum1, _mm_srli_epi32(x0, 9));
    // Summed here, not gathered up for the block's end.
    __asm__("" : "+x"(s.sum0), "+x"(s.sum1));
  }
}

template <int... g>
VELKOR_VS void Groups(BlockSteps& s, std::integer_sequence<int, g...>) {
  (Group<g>(s), ...);
}

}  // namespace

// count blocks from data, then moreCount blocks from more (a message's
// padded tail), in one run: the chaining words stay in registers from one
// block to the next, and each block forms the next one's schedule.
VELKOR_VECTOR_SCHEDULE_TARGET __attribute__((noinline)) void Blocks(std::uint32_t chaining[4],
                                                                    const std::uint8_t* data,
                                                                    std::uint32_t count,
                                                                    const std::uint8_t* more,
                                                                    std::uint32_t moreCount) {
  const std::uint32_t total = count + moreCount;
  if (total == 0) return;
  auto blockAt = [&](std::uint32_t index) {
    return index < count ? data + 64 * index : more + 64 * (index - count);
  };
  std::uint32_t h0 = chaining[0], h1 = chaining[1], h2 = chaining[2], h3 = chaining[3];
  std::uint32_t scheduled[2][80];
  std::uint32_t produced[kStoredSteps];
  ScheduleBlock(blockAt(0), scheduled[0], std::make_integer_sequence<int, 20>());

  for (std::uint32_t blockIndex = 0; blockIndex < total; ++blockIndex) {
    const std::uint32_t firstX0 = h0, firstX1 = h1, firstX2 = h2;
    BlockSteps s;
    s.x0 = h0;
    s.x1 = h1;
    s.x2 = h2;
    s.x3 = h3;
    s.scheduled = scheduled[blockIndex & 1];
    s.produced = produced;
    s.sum0 = _mm_setzero_si128();
    s.sum1 = _mm_setzero_si128();
    s.nextScheduled = scheduled[(blockIndex + 1) & 1];
    // The last block forms a schedule that is never used from its own
    // words, rather than read past the data.
    s.nextBlock = blockAt(blockIndex + 1 < total ? blockIndex + 1 : blockIndex);

    Groups(s, std::make_integer_sequence<int, 20>());

    // The vector sums of steps 0 to 71, folded: X0 in lane 0, X0 >> 9 in 1.
    __m128i pairs = _mm_add_epi32(_mm_unpacklo_epi32(s.sum0, s.sum1),
                                  _mm_unpackhi_epi32(s.sum0, s.sum1));
    pairs = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0x4E));
    const std::uint32_t vector0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(pairs));
    // rotl(x, 23) is (x << 23) + (x >> 9), the two with no bit in common,
    // and the shift left is a multiplication: the sum of the rotations is
    // the sum of the words shifted left plus the sum of the words >> 9.
    const std::uint32_t vector1 =
        (vector0 << 23) +
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, 0x55)));

    // After step 79: x0 is its X0, and x1, x2, x3 are rotl(X0, 23) of steps
    // 78, 77 and 76. Steps 72 to 75 from their stored words.
    std::uint32_t late0 = 0, late1 = 0;
#pragma GCC unroll 16
    for (int i = 4 * kVectorSummedQuads; i < kStoredSteps; ++i) {
      late0 += produced[i];
      late1 += Rotl(produced[i], 23);
    }
    const std::uint32_t x76To78 = Rotl(s.x3, 9) + Rotl(s.x2, 9) +
                                  Rotl(s.x1, 9);
    // H0 gains X0 of steps 0 to 79, step 79's last.
    h0 += (vector0 + late0 + x76To78) + s.x0;
    // X1 of steps 0 to 79: rotl(X0, 23) of the block's first X0 and of the
    // X0 of steps 0 to 78. X2 and X3 are X1 one and two steps late.
    const std::uint32_t sum1To77 = (Rotl(firstX0, 23) + vector1) + (late1 + s.x3);
    const std::uint32_t sum1To78 = sum1To77 + s.x2;
    h1 += sum1To78 + s.x1;
    h2 += firstX1 + sum1To78;
    h3 += (firstX2 + firstX1) + sum1To77;
  }
  chaining[0] = h0;
  chaining[1] = h1;
  chaining[2] = h2;
  chaining[3] = h3;
}

}  // namespace vector_form

// A 32-bit Windows caller keeps only a 4-byte aligned stack, and SSE2's
// operands in memory (the compiler's spills among them) must be 16-byte
// aligned: the stack is aligned here, once per run, so that the steps keep
// the frame register. Never inlined, or the alignment would go with it.
#if defined(__i386__)
__attribute__((force_align_arg_pointer, noinline))
#endif
void DhaBlocksVectorSchedule(std::uint32_t chaining[4], const std::uint8_t* data,
                             std::uint32_t count, const std::uint8_t* more,
                             std::uint32_t moreCount) {
  vector_form::Blocks(chaining, data, count, more, moreCount);
}

void DhaBlockVectorSchedule(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  DhaBlocksVectorSchedule(chaining, block, 1, nullptr, 0);
}

}  // namespace velkor
#else
namespace velkor {

void DhaBlocksVectorSchedule(std::uint32_t chaining[4], const std::uint8_t* data,
                             std::uint32_t count, const std::uint8_t* more,
                             std::uint32_t moreCount) {
  for (std::uint32_t i = 0; i < count; ++i) DhaBlockPortable(chaining, data + 64 * i);
  for (std::uint32_t i = 0; i < moreCount; ++i) DhaBlockPortable(chaining, more + 64 * i);
}

void DhaBlockVectorSchedule(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  DhaBlockPortable(chaining, block);
}

}  // namespace velkor
#endif
