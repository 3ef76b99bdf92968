// The certificate of a card file, parsed by libksba: what the token's
// certificate and key objects show.
#pragma once

#include <cstdint>
#include <vector>

namespace p11 {

constexpr std::size_t kModulusBytes = 128;  // the card's keys: 1024 bits

struct CardCertificate {
  std::vector<std::uint8_t> der;
  std::vector<std::uint8_t> subject;   // DER Name
  std::vector<std::uint8_t> issuer;    // DER Name
  std::vector<std::uint8_t> serial;    // DER INTEGER
  // RSA key from the certificate; has_card_key when it is 1024 bits, the
  // size of the card's keys.
  bool has_card_key = false;
  std::vector<std::uint8_t> modulus;   // 128 bytes when has_card_key
  std::vector<std::uint8_t> exponent;  // without leading zeros
};

// False when the bytes are not a certificate that libksba accepts, or when
// our reading of its fields disagrees with libksba's.
bool parse_certificate(const std::uint8_t* der, std::size_t size, CardCertificate& out);

// Sets libgcrypt up once for the process (it may already be).
void init_crypto_library();

}  // namespace p11
