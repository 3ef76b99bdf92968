// RSA operations that the card performs with its 1024-bit keys. The library
// frames the requests: every public key it builds is the caller's 128-byte
// modulus with the fixed exponent 65537.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/velkor4_driver.h"

namespace velkor {

constexpr std::size_t kRsaModulusLength = 128;  // 1024 bits
constexpr std::size_t kRsaBlockLimit = 128;     // a decrypted block is at most this long

// One big number as the driver reads or writes it: the number of significant
// bits, big-endian, then the value, most significant byte first.
template <std::size_t ValueLength>
struct RsaNumberBlock {
  std::uint8_t bitCount[2];
  std::uint8_t value[ValueLength];
};
using RsaModulusBlock = RsaNumberBlock<kRsaModulusLength>;  // 0x04 0x00 + 128 bytes
using RsaExponentBlock = RsaNumberBlock<3>;                 // 0x00 0x11 0x01 0x00 0x01
using RsaGeneratedExponentBlock = RsaNumberBlock<6>;        // 8 bytes for the driver to fill
static_assert(sizeof(RsaModulusBlock) == 130, "bit count and 128 value bytes");
static_assert(sizeof(RsaExponentBlock) == 5, "bit count and 3 value bytes");
static_assert(sizeof(RsaGeneratedExponentBlock) == 8, "room for the driver's exponent");

// What the driver receives a pointer to: the modulus block, then the exponent
// block.
using RsaPublicKeyRecord = VK_RSA_PUBLIC_KEY_RECORD;

// A public key built for one call; the record points into the blocks beside it.
struct RsaPublicKey {
  RsaModulusBlock modulus;
  RsaExponentBlock exponent;
  RsaPublicKeyRecord record;
};

// Fills key from the caller's 128 modulus bytes, in the order given.
void BuildRsaPublicKey(const std::uint8_t* modulus128, RsaPublicKey& key);

// The private-key operation of the card's key keyIndex; SignData and
// rsaPrivateEncrypt are two names for it.
std::uint8_t SignData(std::uint8_t keyIndex, const std::uint8_t* input, std::uint32_t inputLength,
                      std::uint8_t* output, std::uint32_t* outputLength, std::uint8_t port);
std::uint8_t rsaPrivateEncrypt(std::uint8_t keyIndex, const std::uint8_t* input,
                               std::uint32_t inputLength, std::uint8_t* output,
                               std::uint32_t* outputLength, std::uint8_t port);
// Public-key decryption with the caller's modulus.
std::uint8_t PublicDecrypt(const std::uint8_t* modulus128, const std::uint8_t* input,
                           std::uint32_t inputLength, std::uint8_t* output,
                           std::uint32_t* outputLength, std::uint8_t port);
// Public-key decryption with a key that the card holds in keyFile.
std::uint8_t PublicDecryptUsePKFile(std::uint8_t keyFile, const std::uint8_t* input,
                                    std::uint32_t inputLength, std::uint8_t* output,
                                    std::uint32_t* outputLength, std::uint8_t port);
// "1" when the last digestLength bytes of the decrypted signature equal the
// digest. "e" when they differ, and also when the driver reports a decrypted
// length above 128 or below the digest length: the comparison never reads
// outside the 128-byte decrypted block. A failed decryption returns the
// driver's code. A digest length of 0 or less compares nothing.
std::uint8_t VerifySign(const std::uint8_t* modulus128, const std::uint8_t* digest,
                        std::int32_t digestLength, const std::uint8_t* signature,
                        std::uint32_t signatureLength, std::uint8_t port);
std::uint8_t VerifySignUsePKFile(std::uint8_t keyFile, const std::uint8_t* digest,
                                 std::int32_t digestLength, const std::uint8_t* signature,
                                 std::uint32_t signatureLength, std::uint8_t port);
// Has the card generate key keyIndex and copies the 128 modulus bytes out after
// every call on an open port. The working blocks start zeroed, so a failed
// call hands out zeros or what the driver wrote, never stale memory.
std::uint8_t GenerateRSAKey(std::uint8_t keyIndex, std::uint8_t* modulus128, std::uint8_t port);
// Stores the public key (caller's modulus, exponent 65537) as key keyIndex.
std::uint8_t WritePublickey(std::uint8_t keyIndex, const std::uint8_t* modulus128,
                            std::uint8_t port);

}  // namespace velkor
