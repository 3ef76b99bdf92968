// The 128-byte blocks that the card's raw private-key operation signs, and
// the software check of a signature with the public key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkcs11/certificate.h"

namespace p11 {

enum class Padding { kPkcs1Type1, kRaw, kPss };

// Hashes for the mechanisms that hash in the module, and for PSS.
enum class Hash { kNone, kSha1, kSha224, kSha256, kSha384, kSha512 };

// DigestInfo prefix (DER) for a hash; empty for kNone.
std::vector<std::uint8_t> digest_info_prefix(Hash hash);
std::size_t digest_length(Hash hash);
// libgcrypt's number for the hash; 0 for kNone.
int gcrypt_algorithm(Hash hash);

// PKCS#1 v1.5 block type 1: 00 01 FF..FF 00 data, at least 8 bytes of FF,
// so data of at most 117 bytes. Raw: data right-aligned behind zeros, at
// most 128 bytes, and below the modulus. False when the data does not fit.
bool build_block(Padding padding, const std::uint8_t* data, std::size_t length,
                 const std::vector<std::uint8_t>& modulus, std::uint8_t block[kModulusBytes]);

// The PSS settings of one operation: the message hash, the hash of MGF1 and
// the salt length.
struct PssParameters {
  Hash hash = Hash::kNone;
  Hash mgf_hash = Hash::kNone;
  std::size_t salt_length = 0;
};

// Whether the settings fit a 1024-bit key: hash length + salt + 2 bytes
// within the 128-byte encoded message.
bool pss_fits(const PssParameters& pss);

// EMSA-PSS encoding of a message hash for the 1024-bit key (1023-bit
// encoded message), with a fresh salt from libgcrypt's strong generator.
// False when the hash length is wrong or the settings do not fit.
bool build_pss_block(const PssParameters& pss, const std::uint8_t* digest, std::size_t length,
                     std::uint8_t block[kModulusBytes]);

// EMSA-PSS verification of a recovered block against a message hash.
bool check_pss_block(const PssParameters& pss, const std::uint8_t* digest, std::size_t length,
                     const std::uint8_t block[kModulusBytes]);

// signature^e mod n, as 128 bytes; false when the signature is not a number
// below the modulus of 128 bytes.
bool recover_block(const std::uint8_t* signature, std::size_t signature_length,
                   const std::vector<std::uint8_t>& modulus,
                   const std::vector<std::uint8_t>& exponent, std::uint8_t block[kModulusBytes]);

// signature^e mod n equals the block.
bool verify_block(const std::uint8_t* signature, std::size_t signature_length,
                  const std::vector<std::uint8_t>& modulus,
                  const std::vector<std::uint8_t>& exponent,
                  const std::uint8_t block[kModulusBytes]);

}  // namespace p11
