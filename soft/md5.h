// MD5 as RFC 1321 publishes it: a context, update, finalise and a block
// function.
#pragma once

#include <cstdint>

#include "soft/digest_forms.h"

namespace velkor {

struct MD5Context {
  std::uint32_t state[4];     // A, B, C, D
  std::uint32_t bitCount[2];  // low word first
  std::uint8_t buffer[64];    // the block not yet complete
};

void Md5Init(MD5Context& context);
void Md5Update(MD5Context& context, const std::uint8_t* data, std::uint32_t length);
// Writes the 16-byte digest and clears the context.
void Md5Final(MD5Context& context, std::uint8_t digest[16]);
// The whole digest of one buffer (the body of softMD5).
void Md5Digest(const std::uint8_t* data, std::uint32_t length, std::uint8_t digest[16]);
// The same with the block function in the given form, which must run here
// (BlockFormRuns): the tests and benchmarks compare the forms through it.
void Md5DigestInForm(BlockForm form, const std::uint8_t* data, std::uint32_t length,
                     std::uint8_t digest[16]);

}  // namespace velkor
