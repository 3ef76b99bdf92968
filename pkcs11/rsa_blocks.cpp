/*
 * Builds the 128-byte blocks for an RSA-1024 private-key operation and checks signatures by
 * undoing that operation with the public key through libgcrypt. Signing takes build_block for
 * PKCS#1 type 1 and raw input, or build_pss_block for PSS. On the way back recover_block raises
 * the signature to the public exponent; verify_block then compares the result with a block built
 * again, which works only for deterministic padding, while PSS needs check_pss_block to take the
 * salt out of the recovered block. digest_length sets the sizes, and its 0 for an unknown hash is
 * what makes pss_fits refuse.
 */
#include "pkcs11/rsa_blocks.h"

#include <gcrypt.h>

#include <cstring>

namespace p11 {
namespace {

// DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING digest }, all
// but the digest. The SHA-2 prefixes differ only in the OID's last byte and
// the lengths.
constexpr std::uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
// The zeros at offsets 1, 14 and 18 are placeholders that digest_info_prefix fills in; the other
// bytes are the same for all four hashes.
constexpr std::uint8_t kSha2Prefix[] = {0x30, 0x00, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                        0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                        0x00, 0x05, 0x00, 0x04, 0x00};
constexpr std::size_t kMinPaddingBytes = 8;
constexpr std::size_t kMaxDigestBytes = 64;

struct Sha2Row {
  Hash hash;
  std::uint8_t oid_last;
  std::uint8_t length;
};
constexpr Sha2Row kSha2Rows[] = {
    {Hash::kSha224, 0x04, 28},
    {Hash::kSha256, 0x01, 32},
    {Hash::kSha384, 0x02, 48},
    {Hash::kSha512, 0x03, 64},
};

// Owns one libgcrypt integer, so an early return in recover_block releases whatever was scanned by
// then. Releasing a null one does nothing. Pass it by reference: a copy would release the same
// integer twice.
struct Mpi {
  gcry_mpi_t mpi = nullptr;
  ~Mpi() { gcry_mpi_release(mpi); }
};

bool scan(Mpi& out, const std::uint8_t* bytes, std::size_t length) {
  return gcry_mpi_scan(&out.mpi, GCRYMPI_FMT_USG, bytes, length, nullptr) == 0;
}

// MGF1 (RFC 8017, B.2.1): the mask of `length` bytes is xored into out.
void mgf1_xor(Hash hash, const std::uint8_t* seed, std::size_t seed_length, std::uint8_t* out,
              std::size_t length) {
  const int algorithm = gcrypt_algorithm(hash);
  // h must not be 0, or the loop would never advance; pss_fits rules that out for both callers.
  // For SHA-256 and 95 bytes the counter runs 0, 1, 2 and gives 32, 32 and 31 bytes. Xor undoes
  // itself, so one function masks and unmasks.
  const std::size_t h = digest_length(hash);
  std::uint8_t input[kMaxDigestBytes + 4];
  std::uint8_t mask[kMaxDigestBytes];
  std::memcpy(input, seed, seed_length);
  for (std::uint32_t counter = 0, done = 0; done < length; ++counter) {
    input[seed_length] = static_cast<std::uint8_t>(counter >> 24);
    input[seed_length + 1] = static_cast<std::uint8_t>(counter >> 16);
    input[seed_length + 2] = static_cast<std::uint8_t>(counter >> 8);
    input[seed_length + 3] = static_cast<std::uint8_t>(counter);
    gcry_md_hash_buffer(algorithm, mask, input, seed_length + 4);
    for (std::size_t i = 0; i < h && done < length; ++i) out[done++] ^= mask[i];
  }
}

// H = Hash(0x00 x 8 || mHash || salt).
void pss_hash(Hash hash, const std::uint8_t* digest, std::size_t length, const std::uint8_t* salt,
              std::size_t salt_length, std::uint8_t* out) {
  // The initialiser supplies the eight leading zero bytes.
  std::uint8_t message[8 + kMaxDigestBytes + kModulusBytes] = {};
  std::memcpy(message + 8, digest, length);
  if (salt_length > 0) std::memcpy(message + 8 + length, salt, salt_length);
  gcry_md_hash_buffer(gcrypt_algorithm(hash), out, message, 8 + length + salt_length);
}

}  // namespace

std::vector<std::uint8_t> digest_info_prefix(Hash hash) {
  if (hash == Hash::kSha1) return {std::begin(kSha1Prefix), std::end(kSha1Prefix)};
  for (const Sha2Row& row : kSha2Rows) {
    if (row.hash != hash) continue;
    std::vector<std::uint8_t> prefix(std::begin(kSha2Prefix), std::end(kSha2Prefix));
    // The outer length covers all that follows the first two bytes: for SHA-256, 19 - 2 + 32 = 49.
    prefix[1] = static_cast<std::uint8_t>(sizeof kSha2Prefix - 2 + row.length);
    prefix[14] = row.oid_last;
    prefix[18] = row.length;
    return prefix;
  }
  return {};
}

std::size_t digest_length(Hash hash) {
  if (hash == Hash::kSha1) return 20;
  for (const Sha2Row& row : kSha2Rows) {
    if (row.hash == hash) return row.length;
  }
  return 0;
}

int gcrypt_algorithm(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return GCRY_MD_SHA1;
    case Hash::kSha224: return GCRY_MD_SHA224;
    case Hash::kSha256: return GCRY_MD_SHA256;
    case Hash::kSha384: return GCRY_MD_SHA384;
    case Hash::kSha512: return GCRY_MD_SHA512;
    case Hash::kNone: break;
  }
  return 0;
}

bool build_block(Padding padding, const std::uint8_t* data, std::size_t length,
                 const std::vector<std::uint8_t>& modulus, std::uint8_t block[kModulusBytes]) {
  if (length > 0 && data == nullptr) return false;
  if (padding == Padding::kPkcs1Type1) {
    if (length > kModulusBytes - 3 - kMinPaddingBytes) return false;
    // A SHA-256 DigestInfo of 51 bytes gets 74 bytes of FF, the 00 at offset 76 and the data from
    // 77 to 127.
    std::size_t fill = kModulusBytes - 3 - length;
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, fill);
    block[2 + fill] = 0x00;
    if (length > 0) std::memcpy(block + 3 + fill, data, length);
    return true;
  }
  // kPss is refused here, since its block needs a salt and parameters that this function does not
  // take.
  if (padding != Padding::kRaw || length > kModulusBytes) return false;
  std::memset(block, 0, kModulusBytes - length);
  if (length > 0) std::memcpy(block + kModulusBytes - length, data, length);
  // Big-endian comparison: the block must be a number below the modulus.
  return modulus.size() == kModulusBytes &&
         std::memcmp(block, modulus.data(), kModulusBytes) < 0;
}

bool pss_fits(const PssParameters& pss) {
  // The salt is bounded by itself first so that the sum after it cannot wrap round. SHA-384 allows
  // a salt of 78 bytes, as 48 + 78 + 2 = 128.
  std::size_t h = digest_length(pss.hash);
  return h != 0 && digest_length(pss.mgf_hash) != 0 && pss.salt_length <= kModulusBytes &&
         h + pss.salt_length + 2 <= kModulusBytes;
}

bool build_pss_block(const PssParameters& pss, const std::uint8_t* digest, std::size_t length,
                     std::uint8_t block[kModulusBytes]) {
  const std::size_t h = digest_length(pss.hash);
  if (!pss_fits(pss) || digest == nullptr || length != h) return false;
  const std::size_t db_length = kModulusBytes - h - 1;
  std::uint8_t salt[kModulusBytes] = {};
  if (pss.salt_length > 0) gcry_randomize(salt, pss.salt_length, GCRY_STRONG_RANDOM);
  // DB = zeros || 01 || salt, masked with MGF1(H); then H and BC.
  std::memset(block, 0, kModulusBytes);
  // With SHA-256 and a 32-byte salt db_length is 95: the 01 goes to offset 62, the salt to 63 to
  // 94, H to 95 to 126.
  block[db_length - pss.salt_length - 1] = 0x01;
  std::memcpy(block + db_length - pss.salt_length, salt, pss.salt_length);
  pss_hash(pss.hash, digest, length, salt, pss.salt_length, block + db_length);
  // H has to be in place by now, as it is the seed of the mask.
  mgf1_xor(pss.mgf_hash, block + db_length, h, block, db_length);
  block[0] &= 0x7F;  // 1023 bits: the top bit of the 1024-bit block is zero
  block[kModulusBytes - 1] = 0xBC;
  std::memset(salt, 0, sizeof salt);
  return true;
}

bool check_pss_block(const PssParameters& pss, const std::uint8_t* digest, std::size_t length,
                     const std::uint8_t block[kModulusBytes]) {
  const std::size_t h = digest_length(pss.hash);
  if (!pss_fits(pss) || digest == nullptr || length != h) return false;
  if (block[kModulusBytes - 1] != 0xBC || (block[0] & 0x80) != 0) return false;
  const std::size_t db_length = kModulusBytes - h - 1;
  std::uint8_t db[kModulusBytes];
  std::memcpy(db, block, db_length);
  mgf1_xor(pss.mgf_hash, block + db_length, h, db, db_length);
  // Signing cleared this bit after masking, so unmasking leaves the mask's own bit here, which
  // says nothing about the signature.
  db[0] &= 0x7F;
  const std::size_t ones = db_length - pss.salt_length - 1;
  for (std::size_t i = 0; i < ones; ++i) {
    if (db[i] != 0) return false;
  }
  if (db[ones] != 0x01) return false;
  std::uint8_t expected[kMaxDigestBytes];
  pss_hash(pss.hash, digest, length, db + ones + 1, pss.salt_length, expected);
  return std::memcmp(expected, block + db_length, h) == 0;
}

bool recover_block(const std::uint8_t* signature, std::size_t signature_length,
                   const std::vector<std::uint8_t>& modulus,
                   const std::vector<std::uint8_t>& exponent, std::uint8_t block[kModulusBytes]) {
  if (signature == nullptr || signature_length != kModulusBytes ||
      modulus.size() != kModulusBytes || exponent.empty()) {
    return false;
  }
  // Both are 128 bytes, big-endian, so memcmp orders them as numbers. Signature plus n would
  // recover to the same block, so just the one below n is taken.
  if (std::memcmp(signature, modulus.data(), kModulusBytes) >= 0) return false;
  Mpi s, n, e, m;
  if (!scan(s, signature, signature_length) || !scan(n, modulus.data(), modulus.size()) ||
      !scan(e, exponent.data(), exponent.size())) {
    return false;
  }
  m.mpi = gcry_mpi_new(0);
  gcry_mpi_powm(m.mpi, s.mpi, e.mpi, n.mpi);
  std::size_t written = 0;
  unsigned char out[kModulusBytes] = {};
  if (gcry_mpi_print(GCRYMPI_FMT_USG, out, sizeof out, &written, m.mpi) != 0 ||
      written > kModulusBytes) {
    return false;
  }
  std::memset(block, 0, kModulusBytes);
  // libgcrypt prints no leading zeros: a type 1 block starts with 00, comes back as 127 bytes and
  // is put at offset 1.
  std::memcpy(block + kModulusBytes - written, out, written);
  return true;
}

bool verify_block(const std::uint8_t* signature, std::size_t signature_length,
                  const std::vector<std::uint8_t>& modulus,
                  const std::vector<std::uint8_t>& exponent,
                  const std::uint8_t block[kModulusBytes]) {
  std::uint8_t recovered[kModulusBytes];
  return recover_block(signature, signature_length, modulus, exponent, recovered) &&
         std::memcmp(recovered, block, kModulusBytes) == 0;
}

}  // namespace p11
