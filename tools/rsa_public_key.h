// The card's public keys as SubjectPublicKeyInfo: a 1024-bit modulus and the
// exponent 65537 give one fixed DER template with the modulus in the middle.
#ifndef VELKOR_TOOL_RSA_PUBLIC_KEY_H
#define VELKOR_TOOL_RSA_PUBLIC_KEY_H

#include <cstddef>
#include <string>
#include <vector>

namespace velkor_tool {

constexpr std::size_t kModulusLength = 128;

// DER SubjectPublicKeyInfo. False when the modulus is not a full 1024-bit
// number (its top bit clear), which the template cannot encode.
bool BuildPublicKeyDer(const unsigned char* modulus128, std::vector<unsigned char>& der,
                       std::string& error);

// Finds the template in DER bytes (a public key or a certificate that holds
// one) and takes out the modulus.
bool FindModulusInDer(const std::vector<unsigned char>& der, std::vector<unsigned char>& modulus,
                      std::string& error);

}  // namespace velkor_tool

#endif
