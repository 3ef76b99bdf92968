// The 128-byte blocks that the card's raw private-key operation signs, and
// the software check of a signature with the public key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkcs11/certificate.h"

namespace p11 {

enum class Padding { kPkcs1Type1, kRaw };

// Hashes for the mechanisms that hash in the module.
enum class Hash { kNone, kSha1, kSha256 };

// DigestInfo prefix (DER) for a hash; empty for kNone.
std::vector<std::uint8_t> digest_info_prefix(Hash hash);
std::size_t digest_length(Hash hash);

// PKCS#1 v1.5 block type 1: 00 01 FF..FF 00 data, at least 8 bytes of FF,
// so data of at most 117 bytes. Raw: data right-aligned behind zeros, at
// most 128 bytes, and below the modulus. False when the data does not fit.
bool build_block(Padding padding, const std::uint8_t* data, std::size_t length,
                 const std::vector<std::uint8_t>& modulus, std::uint8_t block[kModulusBytes]);

// signature^e mod n equals the block.
bool verify_block(const std::uint8_t* signature, std::size_t signature_length,
                  const std::vector<std::uint8_t>& modulus,
                  const std::vector<std::uint8_t>& exponent,
                  const std::uint8_t block[kModulusBytes]);

}  // namespace p11
