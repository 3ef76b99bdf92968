// Fuzz target: the software digests on the input as message.
//  - softMD5 equals OpenSSL's MD5 of the same bytes;
//  - softDHA writes exactly 16, 8 or 4 bytes, the narrow forms being the
//    documented folds of the wide one; any other width writes nothing;
//  - a negative length digests the empty message;
//  - every call returns "1" and stays inside its buffers.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

#include "fuzz/support/guarded_buffer.h"
#include "fuzz/support/library_under_test.h"

using fuzz_support::GuardedBuffer;
using fuzz_support::Require;

namespace {

fuzz_support::Exports Api;
std::uint8_t EmptyDha[16];

void Dha(const GuardedBuffer& message, std::int32_t length, std::uint32_t width,
         GuardedBuffer& digest) {
  std::uint8_t result = Api.softDHA(message.data(), length, digest.data(), width);
  message.Check("softDHA");
  digest.Check("softDHA");
  Require(result == VK_OK, "not \"1\" from", "softDHA");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::LoadLibraryUnderTest(Api);
  Require(Api.softDHA != nullptr || Api.softMD5 != nullptr, "the library lacks", "the digests");
  if (Api.softDHA != nullptr) {
    GuardedBuffer none(0), digest(16);
    Dha(none, 0, 16, digest);
    std::memcpy(EmptyDha, digest.data(), 16);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GuardedBuffer message(size);
  message.CopyFrom(data, size);
  auto length = static_cast<std::int32_t>(size);

  if (Api.softMD5 != nullptr) {
    GuardedBuffer digest(16);
    std::uint8_t result =
        Api.softMD5(message.data(), static_cast<unsigned int>(size), digest.data());
    message.Check("softMD5");
    digest.Check("softMD5");
    Require(result == VK_OK, "not \"1\" from", "softMD5");
    std::uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    Require(EVP_Digest(data, size, expected, &expectedLength, EVP_md5(), nullptr) == 1 &&
                expectedLength == 16,
            "OpenSSL did not digest", "the input");
    Require(std::memcmp(digest.data(), expected, 16) == 0, "a wrong digest from", "softMD5");
  }

  if (Api.softDHA != nullptr) {
    GuardedBuffer wide(16), middle(8), narrow(4);
    Dha(message, length, 16, wide);
    Dha(message, length, 8, middle);
    Dha(message, length, 4, narrow);
    for (int i = 0; i < 4; ++i) {
      Require(middle.data()[i] == (wide.data()[i] ^ wide.data()[4 + i]) &&
                  middle.data()[4 + i] == (wide.data()[8 + i] ^ wide.data()[12 + i]),
              "the 8-byte fold differs in", "softDHA");
      Require(narrow.data()[i] == (middle.data()[i] ^ middle.data()[4 + i]),
              "the 4-byte fold differs in", "softDHA");
    }
    // The same message twice gives the same digest: no state between calls.
    GuardedBuffer again(16);
    Dha(message, length, 16, again);
    Require(std::memcmp(wide.data(), again.data(), 16) == 0, "no repeatable digest from",
            "softDHA");

    // Widths other than 16, 8 and 4 write nothing; the first byte picks one.
    std::uint32_t width = size > 0 ? data[0] : 0;
    if (width == 16 || width == 8 || width == 4) width += 0x100;
    GuardedBuffer untouched(16);
    Dha(message, length, width, untouched);
    Require(untouched.Unchanged(), "a digest written for an unknown width by", "softDHA");

    // A negative length is the empty message, whatever the pointer holds.
    GuardedBuffer empty(16);
    std::int32_t negative = size > 1 ? -1 - static_cast<std::int32_t>(data[1]) * 0x7FFFFF : -1;
    Dha(message, negative, 16, empty);
    Require(std::memcmp(empty.data(), EmptyDha, 16) == 0,
            "a negative length did not digest the empty message in", "softDHA");
  }
  return 0;
}
