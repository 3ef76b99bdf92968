#include "pkcs11/rsa_blocks.h"

#include <gcrypt.h>

#include <cstring>

namespace p11 {
namespace {

// DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING digest }, all
// but the digest.
constexpr std::uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr std::uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                          0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                          0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::size_t kMinPaddingBytes = 8;

struct Mpi {
  gcry_mpi_t mpi = nullptr;
  ~Mpi() { gcry_mpi_release(mpi); }
};

bool scan(Mpi& out, const std::uint8_t* bytes, std::size_t length) {
  return gcry_mpi_scan(&out.mpi, GCRYMPI_FMT_USG, bytes, length, nullptr) == 0;
}

}  // namespace

std::vector<std::uint8_t> digest_info_prefix(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return {std::begin(kSha1Prefix), std::end(kSha1Prefix)};
    case Hash::kSha256: return {std::begin(kSha256Prefix), std::end(kSha256Prefix)};
    case Hash::kNone: break;
  }
  return {};
}

std::size_t digest_length(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return 20;
    case Hash::kSha256: return 32;
    case Hash::kNone: break;
  }
  return 0;
}

bool build_block(Padding padding, const std::uint8_t* data, std::size_t length,
                 const std::vector<std::uint8_t>& modulus, std::uint8_t block[kModulusBytes]) {
  if (length > 0 && data == nullptr) return false;
  if (padding == Padding::kPkcs1Type1) {
    if (length > kModulusBytes - 3 - kMinPaddingBytes) return false;
    std::size_t fill = kModulusBytes - 3 - length;
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, fill);
    block[2 + fill] = 0x00;
    if (length > 0) std::memcpy(block + 3 + fill, data, length);
    return true;
  }
  if (length > kModulusBytes) return false;
  std::memset(block, 0, kModulusBytes - length);
  if (length > 0) std::memcpy(block + kModulusBytes - length, data, length);
  // Big-endian comparison: the block must be a number below the modulus.
  return modulus.size() == kModulusBytes &&
         std::memcmp(block, modulus.data(), kModulusBytes) < 0;
}

bool verify_block(const std::uint8_t* signature, std::size_t signature_length,
                  const std::vector<std::uint8_t>& modulus,
                  const std::vector<std::uint8_t>& exponent,
                  const std::uint8_t block[kModulusBytes]) {
  if (signature == nullptr || signature_length != kModulusBytes ||
      modulus.size() != kModulusBytes || exponent.empty()) {
    return false;
  }
  if (std::memcmp(signature, modulus.data(), kModulusBytes) >= 0) return false;
  Mpi s, n, e, m;
  if (!scan(s, signature, signature_length) || !scan(n, modulus.data(), modulus.size()) ||
      !scan(e, exponent.data(), exponent.size())) {
    return false;
  }
  m.mpi = gcry_mpi_new(0);
  gcry_mpi_powm(m.mpi, s.mpi, e.mpi, n.mpi);
  std::uint8_t recovered[kModulusBytes] = {};
  std::size_t written = 0;
  unsigned char out[kModulusBytes] = {};
  if (gcry_mpi_print(GCRYMPI_FMT_USG, out, sizeof out, &written, m.mpi) != 0 ||
      written > kModulusBytes) {
    return false;
  }
  std::memcpy(recovered + kModulusBytes - written, out, written);
  return std::memcmp(recovered, block, kModulusBytes) == 0;
}

}  // namespace p11
