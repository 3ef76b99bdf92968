// DHA: 64-byte blocks, a big-endian bit count in the padding, an 80-word
// schedule and 80 steps with the chaining words fed forward after each step.
#include "soft/dha.h"

// Digest speed matters even in debugging builds of the library. No automatic
// vectorising: the portable schedule's nearest lag is 5 words, and four-word
// vectors would reload words that the previous vector store has not yet
// committed (the three-input form builds its quads in registers instead).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2", "no-tree-vectorize")
#endif

#include <cstring>
#include <utility>

#include "soft/dha_constants.h"
#include "include/velkor4.h"
#include "soft/cpu_features.h"
#include "soft/digest_forms.h"
#include "soft/dha_step.h"

#ifdef VELKOR_HAVE_TERNARY_FORM
#include <immintrin.h>
#endif

namespace velkor {
namespace {

__attribute__((always_inline)) inline std::uint32_t RotateLeft(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

__attribute__((always_inline)) inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBigEndian(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

namespace {

// The portable block function's body, compiled twice: for any processor and
// for those with BMI1 and BMI2, whose rotation that keeps its source (rorx)
// spares a register copy for most rotations (about 10 % faster).
__attribute__((always_inline)) inline void PortableBlock(std::uint32_t chaining[4],
                                                         const std::uint8_t block[64]) {
  std::uint32_t w[80];
  for (int j = 0; j < 16; ++j) w[j] = LoadBigEndian(block + 4 * j);
  __asm__ __volatile__("" : : "r"(w) : "memory");

  std::uint32_t x0 = chaining[0], x1 = chaining[1], x2 = chaining[2], x3 = chaining[3];
  // The feed-forward adds the working words into the chaining words after
  // every step. X2 and X3 are X1 one and two steps late, so their running
  // sums follow from X1's: only X0 and X1 are summed step by step.
  const std::uint32_t firstX1 = x1, firstX2 = x2;
  std::uint32_t sum0 = 0, sum1 = 0;

// Step base + i of a run of twenty; schedule words are formed in the step
// that first uses them, so that their loads and XORs run beside the chain.
#define VELKOR_DHA_STEP(i, schedule)                                                     \
  do {                                                                                   \
    std::uint32_t word = run[i];                                                         \
    if (schedule) {                                                                      \
      word = RotateLeft(run[(i)-16] ^ run[(i)-11] ^ run[(i)-6] ^ run[(i)-5], 1);         \
      run[i] = word;                                                                     \
      /* the words stay in memory, leaving the registers to the chain */                 \
      __asm__ __volatile__("" : : "r"(run) : "memory");                                  \
    }                                                                                    \
    std::uint32_t r = RotateLeft(x2, 3);                                                 \
    std::uint32_t next = StepSum<(i) % 4>(x0, x1, r, x3 + word + kDhaAdditive[(i) % 5]); \
    x3 = x2;                                                                             \
    x2 = x1;                                                                             \
    x1 = RotateLeft(x0, 23);                                                             \
    x0 = next;                                                                           \
    sum0 += x0;                                                                          \
    sum1 += x1;                                                                          \
  } while (false)
#define VELKOR_DHA_FOUR(i, schedule) \
  VELKOR_DHA_STEP(i, schedule);      \
  VELKOR_DHA_STEP(i + 1, schedule);  \
  VELKOR_DHA_STEP(i + 2, schedule);  \
  VELKOR_DHA_STEP(i + 3, schedule)

  // The function and the constant repeat every twenty steps: the first run
  // reads the block's own words, the other three form all of theirs. The
  // runs stay rolled so that the loop's code stays small.
  {
    std::uint32_t* run = w;
    VELKOR_DHA_FOUR(0, false);
    VELKOR_DHA_FOUR(4, false);
    VELKOR_DHA_FOUR(8, false);
    VELKOR_DHA_FOUR(12, false);
    VELKOR_DHA_FOUR(16, true);
  }
  for (std::uint32_t* run = w + 20; run != w + 80; run += 20) {
    VELKOR_DHA_FOUR(0, true);
    VELKOR_DHA_FOUR(4, true);
    VELKOR_DHA_FOUR(8, true);
    VELKOR_DHA_FOUR(12, true);
    VELKOR_DHA_FOUR(16, true);
  }
#undef VELKOR_DHA_FOUR
#undef VELKOR_DHA_STEP

  // After step 79, x1 is X1 of step 79 and x2 that of step 78.
  // Sum of X2 over the steps: firstX1 and X1 of steps 0 to 78.
  std::uint32_t sum2 = firstX1 + (sum1 - x1);
  // Sum of X3: firstX2 and X2 of steps 0 to 78, i.e. firstX1 and X1 of
  // steps 0 to 77.
  std::uint32_t sum3 = firstX2 + firstX1 + (sum1 - x1 - x2);
  chaining[0] += sum0;
  chaining[1] += sum1;
  chaining[2] += sum2;
  chaining[3] += sum3;
}

}  // namespace

void DhaBlockPortable(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  PortableBlock(chaining, block);
}

#ifdef VELKOR_HAVE_BMI2_FORM
VELKOR_BMI2_TARGET void DhaBlockPortableBmi2(std::uint32_t chaining[4],
                                             const std::uint8_t block[64]) {
  PortableBlock(chaining, block);
}
#else
void DhaBlockPortableBmi2(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  PortableBlock(chaining, block);
}
#endif

namespace {

// count blocks in one of the two scalar forms.
void ScalarBlocks(BlockForm form, std::uint32_t chaining[4], const std::uint8_t* data,
                  std::uint32_t count) {
  if (form == BlockForm::kScalarBmi2) {
    for (std::uint32_t i = 0; i < count; ++i) DhaBlockPortableBmi2(chaining, data + 64 * i);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) DhaBlockPortable(chaining, data + 64 * i);
}

}  // namespace

#ifdef VELKOR_HAVE_TERNARY_FORM
namespace {

// The boolean function of each kind as written in the definition.
template <int kind>
constexpr std::uint32_t StepFunction(std::uint32_t x0, std::uint32_t x1, std::uint32_t r) {
  if (kind == 0) return x0 ^ x1 ^ r;
  if (kind == 1) return (x0 & x1) | (~x0 & r);
  if (kind == 2) return x1 ^ (x0 | ~r);
  return (x0 & x1) | (x1 & r) | (x0 & r);
}

// Its truth table for the three-input instruction with the operands in the
// order (r, x0, x1): bit 4r + 2a + b holds the function of bits a (x0), b
// (x1) and r. The instruction overwrites its first operand, and R is a fresh
// rotation that nothing else needs, so no copy of X0 or X1 is made.
template <int kind>
constexpr int TruthTable() {
  int table = 0;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t bits = StepFunction<kind>(i >> 1 & 1, i & 1, i >> 2 & 1) & 1;
    table |= static_cast<int>(bits) << i;
  }
  return table;
}

template <int kind, int table = TruthTable<kind>()>
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline __m256i WideFunction(__m256i x0,
                                                                                 __m256i x1,
                                                                                 __m256i r) {
  return _mm256_ternarylogic_epi32(r, x0, x1, table);
}

// The additive constants of schedule words 4m to 4m + 3, by m mod 5.
alignas(16) constexpr std::uint32_t kDhaAdditiveQuads[5][4] = {
    {kDhaAdditive[0], kDhaAdditive[1], kDhaAdditive[2], kDhaAdditive[3]},
    {kDhaAdditive[4], kDhaAdditive[0], kDhaAdditive[1], kDhaAdditive[2]},
    {kDhaAdditive[3], kDhaAdditive[4], kDhaAdditive[0], kDhaAdditive[1]},
    {kDhaAdditive[2], kDhaAdditive[3], kDhaAdditive[4], kDhaAdditive[0]},
    {kDhaAdditive[1], kDhaAdditive[2], kDhaAdditive[3], kDhaAdditive[4]}};

// Quad m (words 4m to 4m + 3) of the schedule of `block`, from its earlier
// quads, stored with the words' additive constants added. Words 16 to 31
// follow the definition (nearest lag five words). From word 32 on, applying
// the rule to its own four terms cancels the repeated ones (XOR) and leaves
// Wj = rotl(W(j-10) ^ W(j-12) ^ W(j-22) ^ W(j-32), 2): lags 12 and 32 are
// whole quads and lag 22 is lag 10 of three quads earlier, so a quad costs
// one shuffle. The shuffles move whole words (valignd, not the byte form),
// so that they can use all 32 vector registers.
template <int m>
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline void ScheduleQuad(
    __m128i quads[20], const std::uint8_t* block, std::uint32_t* scheduled) {
  if constexpr (m < 4) {
    const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    quads[m] = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * m)), byteSwap);
  } else if constexpr (m < 8) {
    __m128i lag5 = _mm_alignr_epi32(quads[m - 1], quads[m - 2], 3);
    __m128i lag6 = _mm_alignr_epi32(quads[m - 1], quads[m - 2], 2);
    __m128i lag11 = _mm_alignr_epi32(quads[m - 2], quads[m - 3], 1);
    quads[m] = _mm_rol_epi32(
        _mm_xor_si128(_mm_ternarylogic_epi32(lag5, lag6, lag11, 0x96), quads[m - 4]), 1);
  } else {
    __m128i lag10 = _mm_alignr_epi32(quads[m - 2], quads[m - 3], 2);
    __m128i lag22 = _mm_alignr_epi32(quads[m - 5], quads[m - 6], 2);
    quads[m] = _mm_rol_epi32(
        _mm_xor_si128(_mm_ternarylogic_epi32(lag10, quads[m - 3], lag22, 0x96), quads[m - 8]), 2);
  }
  __m128i constants = _mm_load_si128(reinterpret_cast<const __m128i*>(kDhaAdditiveQuads[m % 5]));
  _mm_store_si128(reinterpret_cast<__m128i*>(scheduled + 4 * m), _mm_add_epi32(quads[m], constants));
}

template <int... m>
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline void ScheduleBlock(
    const std::uint8_t* block, std::uint32_t* scheduled, std::integer_sequence<int, m...>) {
  __m128i quads[20];
  (ScheduleQuad<m>(quads, block, scheduled), ...);
}

// The working words, eight lanes each holding the same word.
struct WideWords {
  __m256i x0, x1, x2, x3;
};

// Steps 72 to 79 keep their X0, and the X1 after them, in registers: the
// feed-forward adds them last, straight from there.
struct LateSteps {
  __m256i x0[8];
  __m256i x1After[8];
};

// The state of one block's steps: its working words, its stored schedule
// (W + K), the X0 of steps 0 to 71 for the feed-forward, and the next
// block's schedule as it is being formed.
struct BlockSteps {
  WideWords x;
  const std::uint32_t* scheduled;
  std::uint32_t* produced;
  LateSteps late;
  __m128i nextQuads[20];
  const std::uint8_t* nextBlock;
  std::uint32_t* nextScheduled;
};

// Step i. X3 + (W + K) is formed whole before X0 arrives (the empty asm
// stops re-association), so a step waits for X0 through two operations.
// The step's X0 is stored for the feed-forward: a store takes none of the
// arithmetic ports that the steps and the schedule share.
template <int i>
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline void WideStep(BlockSteps& s) {
  WideWords& x = s.x;
  __m256i early = _mm256_add_epi32(x.x3, _mm256_set1_epi32(static_cast<int>(s.scheduled[i])));
  __asm__("" : "+v"(early));
  __m256i produced =
      _mm256_add_epi32(WideFunction<i % 4>(x.x0, x.x1, _mm256_rol_epi32(x.x2, 3)), early);
  x.x3 = x.x2;
  x.x2 = x.x1;
  x.x1 = _mm256_rol_epi32(x.x0, 23);
  x.x0 = produced;
  if constexpr (i < 72) {
    _mm_storeu_si32(s.produced + i, _mm256_castsi256_si128(produced));
  } else {
    s.late.x0[i - 72] = produced;
    s.late.x1After[i - 72] = x.x1;
  }
}

// Steps 4g to 4g + 3, then quad g of the next block's schedule: the
// schedule's operations fill the gaps beside the steps' chain instead of
// arriving all at once when a block starts.
template <int g>
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline void WideGroup(BlockSteps& s) {
  WideStep<4 * g>(s);
  WideStep<4 * g + 1>(s);
  WideStep<4 * g + 2>(s);
  WideStep<4 * g + 3>(s);
  ScheduleQuad<g>(s.nextQuads, s.nextBlock, s.nextScheduled);
}

template <int... g>
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline void WideGroups(
    BlockSteps& s, std::integer_sequence<int, g...>) {
  (WideGroup<g>(s), ...);
}

// The sums of X0 (in lane 0 of each half) and of rotl(X0, 23) (in lane 1)
// over steps 0 to 71, from memory. The empty asm makes the compiler load the
// stored words rather than rebuild the vectors from registers by shuffles.
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline __m256i StoredSums(
    const std::uint32_t* produced) {
  __asm__("" : : "r"(produced) : "memory");
  __m256i sum0 = _mm256_setzero_si256(), sum1 = _mm256_setzero_si256();
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) {
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(produced + 8 * k));
    sum0 = _mm256_add_epi32(sum0, v);
    sum1 = _mm256_add_epi32(sum1, _mm256_rol_epi32(v, 23));
  }
  __m256i pairs =
      _mm256_add_epi32(_mm256_unpacklo_epi32(sum0, sum1), _mm256_unpackhi_epi32(sum0, sum1));
  pairs = _mm256_add_epi32(pairs, _mm256_shuffle_epi32(pairs, 0x4E));
  return _mm256_add_epi32(pairs, _mm256_permute2x128_si256(pairs, pairs, 0x01));
}

}  // namespace

// count blocks from data, then moreCount blocks from more (a message's
// padded tail), in one run: the chaining words stay in registers from one
// block to the next. The steps run on eight-lane registers holding the same
// word in every lane, so that W + K is broadcast from memory inside the
// addition that uses it. Each block's steps are written out in full and
// form the next block's schedule beside them.
//
// In the 32-bit build the stack is aligned here: a Windows caller keeps only
// 4-byte alignment, and the vector spills need more.
#if defined(__i386__)
__attribute__((force_align_arg_pointer, noinline))
#endif
VELKOR_TERNARY_TARGET void DhaBlocksTernary(std::uint32_t chaining[4], const std::uint8_t* data,
                                            std::uint32_t count, const std::uint8_t* more,
                                            std::uint32_t moreCount) {
  const std::uint32_t total = count + moreCount;
  if (total == 0) return;
  auto blockAt = [&](std::uint32_t index) {
    return index < count ? data + 64 * index : more + 64 * (index - count);
  };
  __m256i h0 = _mm256_set1_epi32(static_cast<int>(chaining[0]));
  __m256i h1 = _mm256_set1_epi32(static_cast<int>(chaining[1]));
  __m256i h2 = _mm256_set1_epi32(static_cast<int>(chaining[2]));
  __m256i h3 = _mm256_set1_epi32(static_cast<int>(chaining[3]));
  alignas(16) std::uint32_t scheduled[2][80];
  alignas(32) std::uint32_t produced[72];
  ScheduleBlock(blockAt(0), scheduled[0], std::make_integer_sequence<int, 20>());

  for (std::uint32_t blockIndex = 0; blockIndex < total; ++blockIndex) {
    BlockSteps s;
    s.x = WideWords{h0, h1, h2, h3};
    s.scheduled = scheduled[blockIndex & 1];
    s.produced = produced;
    s.nextScheduled = scheduled[(blockIndex + 1) & 1];
    // The last block forms a schedule that is never used from its own
    // words, rather than read past the data.
    s.nextBlock = blockAt(blockIndex + 1 < total ? blockIndex + 1 : blockIndex);
    const __m256i firstX0 = h0, firstX1 = h1, firstX2 = h2;

    WideGroups(s, std::make_integer_sequence<int, 19>());
    // Folded while the last four steps run.
    const __m256i stored = StoredSums(produced);
    WideGroup<19>(s);

    // The feed-forward. H0 gains X0 of steps 0 to 79, step 79's last, so
    // that the next block's first step waits for one addition after it.
    const LateSteps& late = s.late;
    __m256i sum0 = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_shuffle_epi32(stored, 0x00), h0),
        _mm256_add_epi32(_mm256_add_epi32(late.x0[0], late.x0[1]),
                         _mm256_add_epi32(late.x0[2], late.x0[3])));
    sum0 = _mm256_add_epi32(sum0,
                            _mm256_add_epi32(_mm256_add_epi32(late.x0[4], late.x0[5]), late.x0[6]));
    __asm__("" : "+v"(sum0));
    h0 = _mm256_add_epi32(sum0, late.x0[7]);
    // The X1 of steps 0 to 79 are rotl(X0, 23) of the block's first X0 and
    // of the X0 of steps 0 to 78; the X1 after step 73 + j is that of step
    // 72 + j. X2 and X3 are X1 one and two steps late.
    __m256i sum1To77 = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_shuffle_epi32(stored, 0x55), _mm256_rol_epi32(firstX0, 23)),
        _mm256_add_epi32(_mm256_add_epi32(late.x1After[1], late.x1After[2]),
                         _mm256_add_epi32(late.x1After[3], late.x1After[4])));
    sum1To77 = _mm256_add_epi32(sum1To77, late.x1After[5]);
    const __m256i sum1To78 = _mm256_add_epi32(sum1To77, late.x1After[6]);
    h1 = _mm256_add_epi32(h1, _mm256_add_epi32(sum1To78, late.x1After[7]));
    h2 = _mm256_add_epi32(h2, _mm256_add_epi32(firstX1, sum1To78));
    h3 = _mm256_add_epi32(h3, _mm256_add_epi32(_mm256_add_epi32(firstX2, firstX1), sum1To77));
  }
  chaining[0] = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(h0));
  chaining[1] = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(h1));
  chaining[2] = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(h2));
  chaining[3] = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(h3));
}

void DhaBlockTernary(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  DhaBlocksTernary(chaining, block, 1, nullptr, 0);
}
#else
void DhaBlockTernary(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  DhaBlockPortable(chaining, block);
}
#endif

void DhaBlockInForm(BlockForm form, std::uint32_t chaining[4], const std::uint8_t block[64]) {
  if (form == BlockForm::kTernary) {
    DhaBlockTernary(chaining, block);
    return;
  }
  if (form == BlockForm::kVectorSchedule) {
    DhaBlockVectorSchedule(chaining, block);
    return;
  }
  ScalarBlocks(form, chaining, block, 1);
}

void DhaBlock(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  DhaBlockInForm(DigestFormsOfThisProcessor().dha, chaining, block);
}

std::uint32_t DhaTail(const std::uint8_t* rest, std::uint32_t length, std::uint8_t tail[128]) {
  std::uint32_t restLength = length % 64;
  std::memset(tail, 0, 128);
  if (restLength != 0) std::memcpy(tail, rest, restLength);
  tail[restLength] = 0x80;
  // Lengths of 57 to 63 bytes mod 64 leave too little room for the count.
  std::uint32_t tailLength = restLength > 56 ? 128 : 64;
  // The bit count, big-endian in the last bytes, written while what is left
  // of it is non-zero; 64 bits wide, so lengths from 2^29 bytes do not wrap.
  std::uint64_t bitCount = static_cast<std::uint64_t>(length) * 8;
  for (std::uint32_t at = tailLength - 1; bitCount != 0; --at) {
    tail[at] = static_cast<std::uint8_t>(bitCount);
    bitCount >>= 8;
  }
  return tailLength;
}

void DhaChainingInForm(BlockForm form, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t chaining[4]) {
  for (int i = 0; i < 4; ++i) chaining[i] = kDhaInitialChaining[i];

  // Whole blocks straight from the caller's data; only the last one or two
  // blocks, which carry the padding, are assembled here.
  std::uint32_t wholeBlocks = length / 64;
  std::uint8_t tail[128];
  std::uint32_t tailLength = DhaTail(data + 64 * wholeBlocks, length, tail);
#ifdef VELKOR_HAVE_TERNARY_FORM
  if (form == BlockForm::kTernary) {
    // One run over the data and the tail: a short message pays for one
    // start of the block function, not three.
    DhaBlocksTernary(chaining, data, wholeBlocks, tail, tailLength / 64);
    return;
  }
#endif
  if (form == BlockForm::kVectorSchedule) {
    DhaBlocksVectorSchedule(chaining, data, wholeBlocks, tail, tailLength / 64);
    return;
  }
  ScalarBlocks(form, chaining, data, wholeBlocks);
  ScalarBlocks(form, chaining, tail, tailLength / 64);
}

void DhaChaining(const std::uint8_t* data, std::uint32_t length, std::uint32_t chaining[4]) {
  DhaChainingInForm(DigestFormsOfThisProcessor().dha, data, length, chaining);
}

std::uint8_t softDHA(const std::uint8_t* data, std::int32_t length, std::uint8_t* digest,
                     std::uint32_t digestLength) {
  if (digestLength != 16 && digestLength != 8 && digestLength != 4) return VK_OK;
  std::uint32_t h[4];
  DhaChaining(data, length < 0 ? 0 : static_cast<std::uint32_t>(length), h);
  if (digestLength == 16) {
    for (int i = 0; i < 4; ++i) StoreBigEndian(digest + 4 * i, h[i]);
  } else if (digestLength == 8) {
    StoreBigEndian(digest, h[0] ^ h[1]);
    StoreBigEndian(digest + 4, h[2] ^ h[3]);
  } else {
    StoreBigEndian(digest, h[0] ^ h[1] ^ h[2] ^ h[3]);
  }
  return VK_OK;
}

}  // namespace velkor
