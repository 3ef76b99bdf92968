// The RFC 1321 block function: one 64-byte block into the four chaining words.
//
// It is written around the chain of 64 dependent steps. Each step waits for
// b, the word the previous step produced; the rest of the step (a + X[k] +
// T[i], and the parts of the round function that do not involve b) is
// computed ahead, beside the chain:
//   F: d ^ (b & (c ^ d))          b: AND, XOR, then the add
//   G: (b & d) + (c & ~d)         the two terms share no bit, so OR is ADD and
//                                 c & ~d joins the early sum: b: AND, then add
//   H: b ^ (c ^ d)                b: XOR, then the add
//   I: c ^ (b | ~d)               b: OR, XOR, then the add
// followed by the rotation and the add of b.
#pragma once

#include <cstdint>
#include <cstring>

#include "soft/digest_forms.h"

namespace velkor {

namespace md5_detail {

__attribute__((always_inline)) inline std::uint32_t RotateLeft(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

__attribute__((always_inline)) inline std::uint32_t Word(const std::uint8_t* block, int k) {
  const std::uint8_t* p = block + 4 * k;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The word in memory is already in the host's order: one load.
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
#else
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
#endif
}

}  // namespace md5_detail

// The 64 steps of RFC 1321 in order: word index k, rotation s and the
// sine-derived constant t. Each form of the block function defines the four
// step macros for its registers and expands this list once.
#define VELKOR_MD5_ALL_STEPS() \
  VELKOR_MD5_F(a, b, c, d, 0, 7, 0xd76aa478u); \
  VELKOR_MD5_F(d, a, b, c, 1, 12, 0xe8c7b756u); \
  VELKOR_MD5_F(c, d, a, b, 2, 17, 0x242070dbu); \
  VELKOR_MD5_F(b, c, d, a, 3, 22, 0xc1bdceeeu); \
  VELKOR_MD5_F(a, b, c, d, 4, 7, 0xf57c0fafu); \
  VELKOR_MD5_F(d, a, b, c, 5, 12, 0x4787c62au); \
  VELKOR_MD5_F(c, d, a, b, 6, 17, 0xa8304613u); \
  VELKOR_MD5_F(b, c, d, a, 7, 22, 0xfd469501u); \
  VELKOR_MD5_F(a, b, c, d, 8, 7, 0x698098d8u); \
  VELKOR_MD5_F(d, a, b, c, 9, 12, 0x8b44f7afu); \
  VELKOR_MD5_F(c, d, a, b, 10, 17, 0xffff5bb1u); \
  VELKOR_MD5_F(b, c, d, a, 11, 22, 0x895cd7beu); \
  VELKOR_MD5_F(a, b, c, d, 12, 7, 0x6b901122u); \
  VELKOR_MD5_F(d, a, b, c, 13, 12, 0xfd987193u); \
  VELKOR_MD5_F(c, d, a, b, 14, 17, 0xa679438eu); \
  VELKOR_MD5_F(b, c, d, a, 15, 22, 0x49b40821u); \
  VELKOR_MD5_G(a, b, c, d, 1, 5, 0xf61e2562u); \
  VELKOR_MD5_G(d, a, b, c, 6, 9, 0xc040b340u); \
  VELKOR_MD5_G(c, d, a, b, 11, 14, 0x265e5a51u); \
  VELKOR_MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aau); \
  VELKOR_MD5_G(a, b, c, d, 5, 5, 0xd62f105du); \
  VELKOR_MD5_G(d, a, b, c, 10, 9, 0x02441453u); \
  VELKOR_MD5_G(c, d, a, b, 15, 14, 0xd8a1e681u); \
  VELKOR_MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8u); \
  VELKOR_MD5_G(a, b, c, d, 9, 5, 0x21e1cde6u); \
  VELKOR_MD5_G(d, a, b, c, 14, 9, 0xc33707d6u); \
  VELKOR_MD5_G(c, d, a, b, 3, 14, 0xf4d50d87u); \
  VELKOR_MD5_G(b, c, d, a, 8, 20, 0x455a14edu); \
  VELKOR_MD5_G(a, b, c, d, 13, 5, 0xa9e3e905u); \
  VELKOR_MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8u); \
  VELKOR_MD5_G(c, d, a, b, 7, 14, 0x676f02d9u); \
  VELKOR_MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8au); \
  VELKOR_MD5_H(a, b, c, d, 5, 4, 0xfffa3942u); \
  VELKOR_MD5_H(d, a, b, c, 8, 11, 0x8771f681u); \
  VELKOR_MD5_H(c, d, a, b, 11, 16, 0x6d9d6122u); \
  VELKOR_MD5_H(b, c, d, a, 14, 23, 0xfde5380cu); \
  VELKOR_MD5_H(a, b, c, d, 1, 4, 0xa4beea44u); \
  VELKOR_MD5_H(d, a, b, c, 4, 11, 0x4bdecfa9u); \
  VELKOR_MD5_H(c, d, a, b, 7, 16, 0xf6bb4b60u); \
  VELKOR_MD5_H(b, c, d, a, 10, 23, 0xbebfbc70u); \
  VELKOR_MD5_H(a, b, c, d, 13, 4, 0x289b7ec6u); \
  VELKOR_MD5_H(d, a, b, c, 0, 11, 0xeaa127fau); \
  VELKOR_MD5_H(c, d, a, b, 3, 16, 0xd4ef3085u); \
  VELKOR_MD5_H(b, c, d, a, 6, 23, 0x04881d05u); \
  VELKOR_MD5_H(a, b, c, d, 9, 4, 0xd9d4d039u); \
  VELKOR_MD5_H(d, a, b, c, 12, 11, 0xe6db99e5u); \
  VELKOR_MD5_H(c, d, a, b, 15, 16, 0x1fa27cf8u); \
  VELKOR_MD5_H(b, c, d, a, 2, 23, 0xc4ac5665u); \
  VELKOR_MD5_I(a, b, c, d, 0, 6, 0xf4292244u); \
  VELKOR_MD5_I(d, a, b, c, 7, 10, 0x432aff97u); \
  VELKOR_MD5_I(c, d, a, b, 14, 15, 0xab9423a7u); \
  VELKOR_MD5_I(b, c, d, a, 5, 21, 0xfc93a039u); \
  VELKOR_MD5_I(a, b, c, d, 12, 6, 0x655b59c3u); \
  VELKOR_MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92u); \
  VELKOR_MD5_I(c, d, a, b, 10, 15, 0xffeff47du); \
  VELKOR_MD5_I(b, c, d, a, 1, 21, 0x85845dd1u); \
  VELKOR_MD5_I(a, b, c, d, 8, 6, 0x6fa87e4fu); \
  VELKOR_MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0u); \
  VELKOR_MD5_I(c, d, a, b, 6, 15, 0xa3014314u); \
  VELKOR_MD5_I(b, c, d, a, 13, 21, 0x4e0811a1u); \
  VELKOR_MD5_I(a, b, c, d, 4, 6, 0xf7537e82u); \
  VELKOR_MD5_I(d, a, b, c, 11, 10, 0xbd3af235u); \
  VELKOR_MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bbu); \
  VELKOR_MD5_I(b, c, d, a, 9, 21, 0xeb86d391u)

// a + X[k] + T[i] does not wait for b; the late term is added last.
#define VELKOR_MD5_F(a, b, c, d, k, s, t)                           \
  do {                                                              \
    std::uint32_t early = a + md5_detail::Word(block, k) + t;       \
    a = md5_detail::RotateLeft(early + (d ^ (b & (c ^ d))), s) + b; \
  } while (false)
#define VELKOR_MD5_G(a, b, c, d, k, s, t)                                \
  do {                                                                   \
    std::uint32_t early = a + md5_detail::Word(block, k) + t + (c & ~d); \
    a = md5_detail::RotateLeft(early + (b & d), s) + b;                  \
  } while (false)
#define VELKOR_MD5_H(a, b, c, d, k, s, t)                     \
  do {                                                        \
    std::uint32_t early = a + md5_detail::Word(block, k) + t; \
    a = md5_detail::RotateLeft(early + (b ^ (c ^ d)), s) + b; \
  } while (false)
#define VELKOR_MD5_I(a, b, c, d, k, s, t)                      \
  do {                                                         \
    std::uint32_t early = a + md5_detail::Word(block, k) + t;  \
    a = md5_detail::RotateLeft(early + (c ^ (b | ~d)), s) + b; \
  } while (false)

// One block into chaining words held by the caller, so that a run of blocks
// keeps them in registers from one block to the next.
__attribute__((always_inline)) inline void Md5Transform(std::uint32_t& stateA,
                                                        std::uint32_t& stateB,
                                                        std::uint32_t& stateC,
                                                        std::uint32_t& stateD,
                                                        const std::uint8_t block[64]) {
  std::uint32_t a = stateA, b = stateB, c = stateC, d = stateD;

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

// The same for chaining words in memory: the portable form, one block (the
// baseline that the other forms are compared with).
void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]);

// A run of count whole blocks from data in the given form, which must run
// here (BlockFormRuns): each block is first copied into buffer (the
// context's block buffer) and transformed from there; data equal to buffer
// is the one block already in it. The chaining words stay in registers for
// the whole run.
void Md5BlocksInForm(BlockForm form, std::uint32_t state[4], std::uint8_t buffer[64],
                     const std::uint8_t* data, std::uint32_t count);

// The same in the form this processor runs fastest (soft/digest_forms.cpp).
void Md5Blocks(std::uint32_t state[4], std::uint8_t buffer[64], const std::uint8_t* data,
               std::uint32_t count);

}  // namespace velkor
