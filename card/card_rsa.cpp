/*
 * Runs RSA operations on the card through driver entry points, while the key structures are built
 * and signatures compared here. An operation first turns the port number into a context and
 * answers VK_PORT_NOT_OPEN when there is none. The key is either one the card holds, named by
 * index or file, or one assembled on the stack from the caller's modulus by BuildRsaPublicKey.
 * Verification decrypts the signature into a local block, and CompareTail then checks the end of
 * that block against the digest.
 */
#include "card/card_rsa.h"

#include <cstring>

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

namespace {

constexpr std::uint8_t kModulusBitCount[2] = {0x04, 0x00};       // 1024
// 65537 is 0x010001 with bit 16 as its highest set bit, so 17 bits are significant although the
// value takes three bytes.
constexpr std::uint8_t kExponentBitCount[2] = {0x00, 0x11};      // 17
constexpr std::uint8_t kPublicExponent[3] = {0x01, 0x00, 0x01};  // 65537

// Compares the digest with the tail of the decrypted block.
std::uint8_t CompareTail(const std::uint8_t (&block)[kRsaBlockLimit], std::uint32_t blockLength,
                         const std::uint8_t* digest, std::int32_t digestLength) {
  // The length was reported by the driver. Above 128 the tail pointer would be computed beyond the
  // block.
  if (blockLength > kRsaBlockLimit) return VK_MISMATCH;
  if (digestLength <= 0) return VK_OK;
  // The sign test has to stand before this cast, because a negative length would turn into a huge
  // unsigned count.
  std::uint32_t n = static_cast<std::uint32_t>(digestLength);
  if (n > blockLength) return VK_MISMATCH;
  // A 128-byte block and a 20-byte digest give offset 108, so bytes 108 to 127 are compared. The
  // test above keeps the subtraction from wrapping.
  const std::uint8_t* tail = block + (blockLength - n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (tail[i] != digest[i]) return VK_MISMATCH;
  }
  return VK_OK;
}

}  // namespace

// The record holds pointers into key itself, so key must stay in place until the driver call is
// over; a copied RsaPublicKey would still point into the blocks of the original. The bit count is
// set to 1024 whatever the modulus holds, leading zero bytes included.
void BuildRsaPublicKey(const std::uint8_t* modulus128, RsaPublicKey& key) {
  std::memcpy(key.modulus.bitCount, kModulusBitCount, sizeof kModulusBitCount);
  std::memcpy(key.modulus.value, modulus128, kRsaModulusLength);
  std::memcpy(key.exponent.bitCount, kExponentBitCount, sizeof kExponentBitCount);
  std::memcpy(key.exponent.value, kPublicExponent, sizeof kPublicExponent);
  // Each pointer addresses a whole block, so the driver finds the two bit count bytes before the
  // value.
  key.record.modulus = reinterpret_cast<std::uint8_t*>(&key.modulus);
  key.record.exponent = reinterpret_cast<std::uint8_t*>(&key.exponent);
}

std::uint8_t SignData(std::uint8_t keyIndex, const std::uint8_t* input, std::uint32_t inputLength,
                      std::uint8_t* output, std::uint32_t* outputLength, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  return CallDriver(*context, &DriverEntryTable::rsaPrivateEncrypt, Arg{keyIndex}, input,
                    inputLength, output, outputLength);
}

std::uint8_t rsaPrivateEncrypt(std::uint8_t keyIndex, const std::uint8_t* input,
                               std::uint32_t inputLength, std::uint8_t* output,
                               std::uint32_t* outputLength, std::uint8_t port) {
  return SignData(keyIndex, input, inputLength, output, outputLength, port);
}

std::uint8_t PublicDecrypt(const std::uint8_t* modulus128, const std::uint8_t* input,
                           std::uint32_t inputLength, std::uint8_t* output,
                           std::uint32_t* outputLength, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  RsaPublicKey key;
  BuildRsaPublicKey(modulus128, key);
  return CallDriver(*context, &DriverEntryTable::rsaPublicDecrypt,
                    static_cast<const RsaPublicKeyRecord*>(&key.record), input, inputLength, output,
                    outputLength);
}

std::uint8_t PublicDecryptUsePKFile(std::uint8_t keyFile, const std::uint8_t* input,
                                    std::uint32_t inputLength, std::uint8_t* output,
                                    std::uint32_t* outputLength, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  return CallDriver(*context, &DriverEntryTable::rsaPublicDecryptUsePKFile, Arg{keyFile}, input,
                    inputLength, output, outputLength);
}

std::uint8_t VerifySign(const std::uint8_t* modulus128, const std::uint8_t* digest,
                        std::int32_t digestLength, const std::uint8_t* signature,
                        std::uint32_t signatureLength, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  RsaPublicKey key;
  BuildRsaPublicKey(modulus128, key);

  std::uint8_t block[kRsaBlockLimit] = {};
  // Starting at 0 makes a length that was not filled in count as a mismatch for any positive
  // digest length: 20 > 0 ends in VK_MISMATCH.
  std::uint32_t blockLength = 0;
  std::uint8_t result = CallDriver(*context, &DriverEntryTable::rsaPublicDecrypt,
                                   static_cast<const RsaPublicKeyRecord*>(&key.record), signature,
                                   signatureLength, block, &blockLength);
  if (result != VK_OK) return result;
  return CompareTail(block, blockLength, digest, digestLength);
}

std::uint8_t VerifySignUsePKFile(std::uint8_t keyFile, const std::uint8_t* digest,
                                 std::int32_t digestLength, const std::uint8_t* signature,
                                 std::uint32_t signatureLength, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;

  std::uint8_t block[kRsaBlockLimit] = {};
  std::uint32_t blockLength = 0;
  // Differs from VerifySign in the source of the key alone: the driver gets a file number, so no
  // modulus is needed and no RsaPublicKey is built.
  std::uint8_t result = CallDriver(*context, &DriverEntryTable::rsaPublicDecryptUsePKFile,
                                   Arg{keyFile}, signature, signatureLength, block, &blockLength);
  if (result != VK_OK) return result;
  return CompareTail(block, blockLength, digest, digestLength);
}

std::uint8_t GenerateRSAKey(std::uint8_t keyIndex, std::uint8_t* modulus128, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;

  RsaModulusBlock modulus = {};
  RsaGeneratedExponentBlock exponent = {};
  // The driver fills both blocks through this record, which is why it is not built by
  // BuildRsaPublicKey: that would preset the exponent and offer 5 bytes for it instead of 8. The
  // generated exponent is not handed out; PublicDecrypt and VerifySign pair a modulus with 65537.
  RsaPublicKeyRecord record = {reinterpret_cast<std::uint8_t*>(&modulus),
                               reinterpret_cast<std::uint8_t*>(&exponent)};
  std::uint8_t result = CallDriver(*context, &DriverEntryTable::RsaGeneratekey, Arg{keyIndex},
                                   &record);
  std::memcpy(modulus128, modulus.value, kRsaModulusLength);
  return result;
}

std::uint8_t WritePublickey(std::uint8_t keyIndex, const std::uint8_t* modulus128,
                            std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  // Key and record live in this stack frame, so their pointers are valid just for the duration of
  // the call below.
  RsaPublicKey key;
  BuildRsaPublicKey(modulus128, key);
  return CallDriver(*context, &DriverEntryTable::writePblicKey, Arg{keyIndex},
                    static_cast<const RsaPublicKeyRecord*>(&key.record));
}

}  // namespace velkor
