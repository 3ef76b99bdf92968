// DHA: 64-byte blocks, a big-endian bit count in the padding, an 80-word
// schedule and 80 steps with the chaining words fed forward after each step.
#include "soft/dha.h"

// Digest speed matters even in debugging builds of the library. The
// schedule stays scalar: its nearest lag is 5 words, and four-word vectors
// would reload words that the previous vector store has not yet committed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2", "no-tree-vectorize")
#endif

#include <cstring>

#include "config/dha_constants.h"
#include "include/velkor4.h"

namespace velkor {
namespace {

inline std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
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
// common, so their OR is their sum and joins the step's additions.
template <int kind>
inline std::uint32_t StepSum(std::uint32_t x0, std::uint32_t x1, std::uint32_t r,
                             std::uint32_t addend) {
  if (kind == 0) return (x0 ^ (x1 ^ r)) + addend;          // x0 ^ x1 ^ r
  if (kind == 1) return (r ^ (x0 & (x1 ^ r))) + addend;    // (x0 & x1) | (~x0 & r)
  if (kind == 2) return (x1 ^ (x0 | ~r)) + addend;         // as defined
  return (x0 & (x1 ^ r)) + ((x1 & r) + addend);            // majority
}

void DhaBlock(std::uint32_t chaining[4], const std::uint8_t block[64]) {
  std::uint32_t w[80];
  for (int j = 0; j < 16; ++j) w[j] = LoadBigEndian(block + 4 * j);

  std::uint32_t x0 = chaining[0], x1 = chaining[1], x2 = chaining[2], x3 = chaining[3];
  // The feed-forward adds the working words into the chaining words after
  // every step. X2 and X3 are X1 one and two steps late, so their running
  // sums follow from X1's: only X0 and X1 are summed step by step.
  const std::uint32_t firstX1 = x1, firstX2 = x2;
  std::uint32_t sum0 = 0, sum1 = 0, lastX1 = 0, previousX1 = 0;

// Schedule words are formed inside the steps that use them, so that their
// own chain of loads and XORs runs beside the steps' chain.
#define VELKOR_DHA_STEP(t)                                                            \
  do {                                                                                \
    if ((t) >= 16) w[t] = RotateLeft(w[(t)-16] ^ w[(t)-11] ^ w[(t)-6] ^ w[(t)-5], 1); \
    std::uint32_t r = RotateLeft(x2, 3);                                              \
    std::uint32_t next = StepSum<(t) % 4>(x0, x1, r, x3 + w[t] + kDhaAdditive[(t) % 5]); \
    x3 = x2;                                                                          \
    x2 = x1;                                                                          \
    x1 = RotateLeft(x0, 23);                                                          \
    x0 = next;                                                                        \
    sum0 += x0;                                                                       \
    sum1 += x1;                                                                       \
  } while (false)
#define VELKOR_DHA_FOUR(t) \
  VELKOR_DHA_STEP(t);      \
  VELKOR_DHA_STEP(t + 1);  \
  VELKOR_DHA_STEP(t + 2);  \
  VELKOR_DHA_STEP(t + 3)
#define VELKOR_DHA_TWENTY(t) \
  VELKOR_DHA_FOUR(t);        \
  VELKOR_DHA_FOUR(t + 4);    \
  VELKOR_DHA_FOUR(t + 8);    \
  VELKOR_DHA_FOUR(t + 12);   \
  VELKOR_DHA_FOUR(t + 16)

  VELKOR_DHA_TWENTY(0);
  VELKOR_DHA_TWENTY(20);
  VELKOR_DHA_TWENTY(40);
  VELKOR_DHA_TWENTY(60);
#undef VELKOR_DHA_TWENTY
#undef VELKOR_DHA_FOUR
#undef VELKOR_DHA_STEP

  // After step 79: x1 is X1 of step 79, x2 that of step 78.
  lastX1 = x1;
  previousX1 = x2;
  // Sum of X2 over the steps: firstX1 plus X1 of steps 0 to 78.
  std::uint32_t sum2 = firstX1 + (sum1 - lastX1);
  // Sum of X3: firstX2 plus X2 of steps 0 to 78, that is firstX1 plus X1 of
  // steps 0 to 77.
  std::uint32_t sum3 = firstX2 + firstX1 + (sum1 - lastX1 - previousX1);
  chaining[0] += sum0;
  chaining[1] += sum1;
  chaining[2] += sum2;
  chaining[3] += sum3;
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
  for (std::uint32_t i = 0; i < wholeBlocks; ++i) DhaBlock(chaining, data + 64 * i);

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
