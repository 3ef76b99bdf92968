/*
 * Builds and recognises the one DER form of a public key without a certificate: a fixed prefix,
 * the modulus, a fixed suffix. Both functions use the same constants, so a record built from a
 * full modulus with its top bit set parses back to that modulus.
 */
#include "pkcs11/public_key_record.h"

#include <cstring>

namespace p11 {
namespace {

// SubjectPublicKeyInfo of a 1024-bit RSA key with exponent 65537: this
// prefix, the 128 modulus bytes (top bit set, hence the 0x00 before them),
// then the exponent.
constexpr std::uint8_t kRecordPrefix[] = {
    0x30, 0x81, 0x9F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01,
    0x01, 0x05, 0x00, 0x03, 0x81, 0x8D, 0x00, 0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
constexpr std::uint8_t kRecordSuffix[] = {0x02, 0x03, 0x01, 0x00, 0x01};
// 29 + 128 + 5 = 162 bytes; the length byte 0x9F (159) in the prefix counts what follows the first
// three.
constexpr std::size_t kRecordBytes = sizeof kRecordPrefix + kModulusBytes + sizeof kRecordSuffix;

}  // namespace

std::vector<std::uint8_t> public_key_record(const std::vector<std::uint8_t>& modulus) {
  std::vector<std::uint8_t> record(kRecordBytes, 0);
  std::memcpy(record.data(), kRecordPrefix, sizeof kRecordPrefix);
  // An empty modulus leaves zeros, which the parser's top-bit test refuses.
  if (!modulus.empty()) {
    std::memcpy(record.data() + sizeof kRecordPrefix, modulus.data(),
                modulus.size() < kModulusBytes ? modulus.size() : kModulusBytes);
  }
  std::memcpy(record.data() + sizeof kRecordPrefix + kModulusBytes, kRecordSuffix,
              sizeof kRecordSuffix);
  return record;
}

bool parse_public_key_record(const std::vector<std::uint8_t>& body, CardCertificate& out) {
  // The size comes first because the comparisons read at fixed offsets.
  if (body.size() != kRecordBytes ||
      std::memcmp(body.data(), kRecordPrefix, sizeof kRecordPrefix) != 0 ||
      std::memcmp(body.data() + sizeof kRecordPrefix + kModulusBytes, kRecordSuffix,
                  sizeof kRecordSuffix) != 0 ||
      (body[sizeof kRecordPrefix] & 0x80) == 0) {
    return false;
  }
  out = CardCertificate{};
  out.modulus.assign(body.begin() + sizeof kRecordPrefix,
                     body.begin() + sizeof kRecordPrefix + kModulusBytes);
  // Skips the DER tag and length, leaving 01 00 01.
  out.exponent.assign(kRecordSuffix + 2, kRecordSuffix + sizeof kRecordSuffix);
  out.has_card_key = true;
  return true;
}

}  // namespace p11
