/*
 * Building and finding share two fixed byte arrays. Building puts the modulus between them, giving
 * 29 + 128 + 5 = 162 bytes; finding searches for the prefix, checks that the suffix follows 128
 * bytes later and copies what lies between. On failure the output vector keeps its old content and
 * error gets the reason.
 */
#include "tools/rsa_public_key.h"

#include <algorithm>

namespace velkor_tool {
namespace {

// SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING { SEQUENCE {
// INTEGER (00 + 128 bytes), ... } } }
const unsigned char kPrefix[] = {0x30, 0x81, 0x9F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48,
                                 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x81,
                                 0x8D, 0x00, 0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
// ... INTEGER 65537
const unsigned char kSuffix[] = {0x02, 0x03, 0x01, 0x00, 0x01};

}  // namespace

bool BuildPublicKeyDer(const unsigned char* modulus128, std::vector<unsigned char>& der,
                       std::string& error) {
  // The prefix ends in 0x00, which DER allows only before a first byte of 0x80 or more, so 0x7F is
  // refused.
  if ((modulus128[0] & 0x80) == 0) {
    error = "the modulus is not a 1024-bit number (its top bit is clear)";
    return false;
  }
  der.assign(kPrefix, kPrefix + sizeof kPrefix);
  der.insert(der.end(), modulus128, modulus128 + kModulusLength);
  der.insert(der.end(), kSuffix, kSuffix + sizeof kSuffix);
  return true;
}

bool FindModulusInDer(const std::vector<unsigned char>& der, std::vector<unsigned char>& modulus,
                      std::string& error) {
  auto found = std::search(der.begin(), der.end(), kPrefix, kPrefix + sizeof kPrefix);
  std::size_t start = static_cast<std::size_t>(found - der.begin()) + sizeof kPrefix;
  // When nothing is found, start lies past the end, so that test must come first. The length test
  // then makes sure 133 bytes are left before std::equal reads them.
  if (found == der.end() || der.size() - start < kModulusLength + sizeof kSuffix ||
      !std::equal(kSuffix, kSuffix + sizeof kSuffix, der.begin() + start + kModulusLength)) {
    error = "no 1024-bit RSA public key with exponent 65537 found";
    return false;
  }
  modulus.assign(der.begin() + start, der.begin() + start + kModulusLength);
  return true;
}

}  // namespace velkor_tool
