// The card's cryptography through libgcrypt: digests, stored passphrases,
// the UEA keystream and 1024-bit RSA; random bytes come from the operating
// system (system_random.cpp), key pairs are made from them (rsa_keygen.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/card_model.h"

namespace sim {

// Salt and derived value of a stored passphrase.
constexpr std::size_t kPassphraseSaltBytes = 16;
constexpr std::size_t kStoredPassphraseBytes = kPassphraseSaltBytes + 32;

bool CryptoReady();
std::array<std::uint8_t, 32> Sha256(const std::uint8_t* data, std::size_t length);
// Fills out from the operating system's generator; false (and zeros) if it
// failed.
bool RandomBytes(std::uint8_t* out, std::size_t length);

// A passphrase as the card keeps it: a random salt and a derived value.
Status StorePassphrase(const std::uint8_t* passphrase, std::size_t length, Bytes& stored);
bool PassphraseMatches(const Bytes& stored, const std::uint8_t* passphrase, std::size_t length);
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

// AES-128 in counter mode; the first counter block holds the parameter in
// its first four bytes (big-endian) and zeros. Applied to data in place.
Status ApplyKeystream(const std::uint8_t key[16], std::uint32_t parameter, std::uint8_t* data,
                      std::size_t length);

// A new key pair with its CRT values (rsa_keygen.cpp).
Status GenerateRsaKey(RsaKey& key);
// out = in ^ d mod modulus; in is 128 bytes and must be below the modulus.
// Blinded as libgcrypt's own RSA blinds: the input by r^e for a random r,
// and with the CRT values each prime's exponent by a random multiple of
// p - 1 (q - 1), so that neither the input nor the private values shape
// the time it takes. The result is checked with the public exponent before
// it is given out (a fault in the CRT would otherwise reveal a prime).
Status RsaPrivate(const RsaKey& key, const std::uint8_t in[kRsaBytes], std::uint8_t out[kRsaBytes]);
// True when the key's primes multiply to its modulus.
bool CrtPrimesMakeModulus(const RsaKey& key);
Status RsaPublic(const std::uint8_t modulus[kRsaBytes], const Bytes& exponent,
                 const std::uint8_t in[kRsaBytes], std::uint8_t out[kRsaBytes]);

}  // namespace sim
