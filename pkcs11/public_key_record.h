// The file body that holds a card key's public key alone, where no
// certificate is: the DER SubjectPublicKeyInfo of a 1024-bit RSA key with
// exponent 65537, in exactly one form.
#pragma once

#include <cstdint>
#include <vector>

#include "pkcs11/certificate.h"

namespace p11 {

std::vector<std::uint8_t> public_key_record(const std::vector<std::uint8_t>& modulus);

// True, with the key fields of `out` set, when the body is such a record.
bool parse_public_key_record(const std::vector<std::uint8_t>& body, CardCertificate& out);

}  // namespace p11
