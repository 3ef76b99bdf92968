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

#include "config/dha_constants.h"
#include "include/velkor4.h"
#include "soft/cpu_features.h"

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

void DhaBlockPortable(std::uint32_t chaining[4], const std::uint8_t block[64]) {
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

#ifdef VELKOR_HAVE_TERNARY_FORM
namespace {

// One 32-bit word in the low lane of a vector register. There every kind of
// boolean function is one three-input operation and rotations need no copy,
// so a step waits for X0 through two operations: the function and one add.
typedef std::uint32_t Lane __attribute__((vector_size(16)));

VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline Lane RotateLane(Lane x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The boolean function of each kind as written in the definition.
template <int kind>
constexpr std::uint32_t StepFunction(std::uint32_t x0, std::uint32_t x1, std::uint32_t r) {
  if (kind == 0) return x0 ^ x1 ^ r;
  if (kind == 1) return (x0 & x1) | (~x0 & r);
  if (kind == 2) return x1 ^ (x0 | ~r);
  return (x0 & x1) | (x1 & r) | (x0 & r);
}

// Its truth table, in the order of the three-input instruction: bit
// 4a + 2b + c holds the function of bits a (x0), b (x1) and c (r).
template <int kind>
constexpr int TruthTable() {
  int table = 0;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t bits = StepFunction<kind>(i >> 2 & 1, i >> 1 & 1, i & 1) & 1;
    table |= static_cast<int>(bits) << i;
  }
  return table;
}

typedef int SignedLane __attribute__((vector_size(16)));

template <int kind, int table = TruthTable<kind>()>
VELKOR_TERNARY_TARGET __attribute__((always_inline)) inline Lane LaneFunction(Lane x0, Lane x1,
                                                                              Lane r) {
  return (Lane)__builtin_ia32_pternlogd128_mask((SignedLane)x0, (SignedLane)x1, (SignedLane)r,
                                                table, 0xFF);
}

// The additive constants of schedule words 4m to 4m + 3, by m mod 5.
alignas(16) constexpr std::uint32_t kDhaAdditiveQuads[5][4] = {
    {kDhaAdditive[0], kDhaAdditive[1], kDhaAdditive[2], kDhaAdditive[3]},
    {kDhaAdditive[4], kDhaAdditive[0], kDhaAdditive[1], kDhaAdditive[2]},
    {kDhaAdditive[3], kDhaAdditive[4], kDhaAdditive[0], kDhaAdditive[1]},
    {kDhaAdditive[2], kDhaAdditive[3], kDhaAdditive[4], kDhaAdditive[0]},
    {kDhaAdditive[1], kDhaAdditive[2], kDhaAdditive[3], kDhaAdditive[4]}};

}  // namespace

// count blocks from data; the chaining words stay in registers from one
// block to the next.
VELKOR_TERNARY_TARGET void DhaBlocksTernary(std::uint32_t chaining[4], const std::uint8_t* data,
                                            std::uint32_t count) {
  Lane h0 = {chaining[0]}, h1 = {chaining[1]}, h2 = {chaining[2]}, h3 = {chaining[3]};
  for (std::uint32_t blockIndex = 0; blockIndex < count; ++blockIndex) {
    const std::uint8_t* block = data + 64 * blockIndex;
    // The schedule four words at a time, all lanes in use: the nearest lag is
    // five words, so words 4m to 4m + 3 depend only on earlier quads, taken
    // from registers by two-input shuffles. Each quad is stored with its
    // additive constants already added.
    alignas(16) std::uint32_t scheduled[80];
    Lane quads[4];
    for (int m = 0; m < 4; ++m) {
      quads[m] = Lane{LoadBigEndian(block + 16 * m), LoadBigEndian(block + 16 * m + 4),
                      LoadBigEndian(block + 16 * m + 8), LoadBigEndian(block + 16 * m + 12)};
    }
#pragma GCC unroll 20
    for (int m = 0; m < 20; ++m) {
      Lane quad;
      if (m < 4) {
        quad = quads[m];
      } else {
        Lane minus4 = quads[m % 4], minus3 = quads[(m + 1) % 4], minus2 = quads[(m + 2) % 4],
             minus1 = quads[(m + 3) % 4];
        Lane lag5 = __builtin_shuffle(minus2, minus1, Lane{3, 4, 5, 6});
        Lane lag6 = __builtin_shuffle(minus2, minus1, Lane{2, 3, 4, 5});
        Lane lag11 = __builtin_shuffle(minus3, minus2, Lane{1, 2, 3, 4});
        quad = RotateLane(lag5 ^ lag6 ^ lag11 ^ minus4, 1);
        quads[m % 4] = quad;
      }
      Lane constants;
      std::memcpy(&constants, kDhaAdditiveQuads[m % 5], sizeof constants);
      Lane withConstants = quad + constants;
      std::memcpy(scheduled + 4 * m, &withConstants, sizeof withConstants);
    }

    Lane x0 = h0, x1 = h1, x2 = h2, x3 = h3;
    const Lane firstX1 = x1, firstX2 = x2;
    Lane sum0 = {0}, sum1 = {0};

// X3 + (W + K) is formed whole before X0 arrives (the empty asm stops
// re-association); only the low lane carries the step.
#define VELKOR_DHA_STEP(i)                                                \
  do {                                                                    \
    Lane early = x3 + Lane{run[i]};                                       \
    __asm__("" : "+v"(early));                                            \
    Lane next = LaneFunction<(i) % 4>(x0, x1, RotateLane(x2, 3)) + early; \
    x3 = x2;                                                              \
    x2 = x1;                                                              \
    x1 = RotateLane(x0, 23);                                              \
    x0 = next;                                                            \
    sum0 += x0;                                                           \
    sum1 += x1;                                                           \
  } while (false)
#define VELKOR_DHA_FOUR(i) \
  VELKOR_DHA_STEP(i);      \
  VELKOR_DHA_STEP(i + 1);  \
  VELKOR_DHA_STEP(i + 2);  \
  VELKOR_DHA_STEP(i + 3)

    for (const std::uint32_t* run = scheduled; run != scheduled + 80; run += 20) {
      VELKOR_DHA_FOUR(0);
      VELKOR_DHA_FOUR(4);
      VELKOR_DHA_FOUR(8);
      VELKOR_DHA_FOUR(12);
      VELKOR_DHA_FOUR(16);
    }
#undef VELKOR_DHA_FOUR
#undef VELKOR_DHA_STEP

    h0 += sum0;
    h1 += sum1;
    h2 += firstX1 + (sum1 - x1);
    h3 += firstX2 + firstX1 + (sum1 - x1 - x2);
  }
  chaining[0] = h0[0];
  chaining[1] = h1[0];
  chaining[2] = h2[0];
  chaining[3] = h3[0];
}

void DhaBlockTernary(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  DhaBlocksTernary(chaining, block, 1);
}
#else
void DhaBlockTernary(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  DhaBlockPortable(chaining, block);
}
#endif

bool DhaTernaryAvailable() { return TernaryLogicAvailable(); }

void DhaBlock(std::uint32_t chaining[4], const std::uint8_t block[64]) {
#ifdef VELKOR_HAVE_TERNARY_FORM
  if (TernaryLogicAvailable()) {
    DhaBlockTernary(chaining, block);
    return;
  }
#endif
  DhaBlockPortable(chaining, block);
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

void DhaChaining(const std::uint8_t* data, std::uint32_t length, std::uint32_t chaining[4]) {
  for (int i = 0; i < 4; ++i) chaining[i] = kDhaInitialChaining[i];

  // Whole blocks straight from the caller's data; only the last one or two
  // blocks, which carry the padding, are assembled here.
  std::uint32_t wholeBlocks = length / 64;
#ifdef VELKOR_HAVE_TERNARY_FORM
  if (TernaryLogicAvailable()) {
    DhaBlocksTernary(chaining, data, wholeBlocks);
  } else {
    for (std::uint32_t i = 0; i < wholeBlocks; ++i) DhaBlockPortable(chaining, data + 64 * i);
  }
#else
  for (std::uint32_t i = 0; i < wholeBlocks; ++i) DhaBlockPortable(chaining, data + 64 * i);
#endif

  std::uint8_t tail[128];
  std::uint32_t tailLength = DhaTail(data + 64 * wholeBlocks, length, tail);
  DhaBlock(chaining, tail);
  if (tailLength == 128) DhaBlock(chaining, tail + 64);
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
