/*
 * Does the card's cryptography on top of libgcrypt: digests, salted passphrase records, a
 * keystream and RSA exponentiation. The operations that need the library first ask CryptoReady,
 * which sets it up once per process and remembers the outcome. Storing and checking a passphrase
 * both go through Derive, so that the two sides build the same input, and both RSA directions end
 * in PowMod.
 */
#include "sim/card_crypto.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

#include "sim/mpi_bytes.h"

namespace sim {

namespace {

// Stored passphrases do not record their iteration count, so changing this value makes those
// stored before fail to match.
constexpr unsigned long kPassphraseIterations = 4096;

std::once_flag CryptoInit;
// Written only inside call_once, which also publishes it to the threads that return from there, so
// a plain bool is enough.
bool CryptoOk = false;

void InitialiseCrypto() {
  // The host process may have set libgcrypt up already; do not do it twice.
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    CryptoOk = true;
    return;
  }
  // Has to precede the two set-up calls below. Null means the library is older than the header
  // used here; CryptoOk then stays false for good.
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  CryptoOk = true;
}


// Reads a big-endian unsigned number that the caller releases. Null on failure, which
// gcry_mpi_release accepts, so PowMod needs only one clean-up path.
gcry_mpi_t Scan(const std::uint8_t* data, std::size_t length) {
  gcry_mpi_t value = nullptr;
  if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, data, length, nullptr) != 0) return nullptr;
  return value;
}

Status PowMod(const std::uint8_t in[kRsaBytes], const std::uint8_t* exponent,
              std::size_t exponentLength, const std::uint8_t modulus[kRsaBytes],
              std::uint8_t out[kRsaBytes]) {
  if (!CryptoReady()) return kCryptoFailure;
  gcry_mpi_t n = Scan(modulus, kRsaBytes);
  gcry_mpi_t e = Scan(exponent, exponentLength);
  gcry_mpi_t x = Scan(in, kRsaBytes);
  Status status = kCryptoFailure;
  if (n != nullptr && e != nullptr && x != nullptr) {
    // Without this check an input of n + 5 would give the same result as 5.
    if (gcry_mpi_cmp(x, n) >= 0) {
      status = kOutOfRange;
    } else {
      gcry_mpi_t result = gcry_mpi_new(kRsaBytes * 8);
      gcry_mpi_powm(result, x, e, n);
      status = PrintFixed(result, out, kRsaBytes) ? kOk : kCryptoFailure;
      gcry_mpi_release(result);
    }
  }
  gcry_mpi_release(n);
  gcry_mpi_release(e);
  gcry_mpi_release(x);
  return status;
}

}  // namespace

// libgcrypt prints no leading zeros, so the value is moved to the right end: 0x0102 at width 4
// becomes 00 00 01 02. On false, out is untouched.
bool PrintFixed(gcry_mpi_t value, std::uint8_t* out, std::size_t width) {
  std::size_t written = 0;
  unsigned char buffer[kRsaBytes + 8];
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer, sizeof(buffer), &written, value) != 0) return false;
  if (written > width) return false;
  std::memset(out, 0, width - written);
  std::memcpy(out + width - written, buffer, written);
  std::memset(buffer, 0, sizeof(buffer));
  return true;
}

bool CryptoReady() {
  std::call_once(CryptoInit, InitialiseCrypto);
  return CryptoOk;
}

std::array<std::uint8_t, 32> Sha256(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 32> digest{};
  if (CryptoReady()) gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data, length);
  return digest;
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < length; ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

static bool Derive(const std::uint8_t* salt, const std::uint8_t* passphrase, std::size_t length,
                   std::uint8_t out[32]) {
  // The length takes part, so that a passphrase and its prefix differ.
  std::uint8_t input[1 + 255];
  if (length > 255) return false;
  // HMAC pads short keys with zeros, so "ab" and "ab" plus a zero byte would derive the same
  // value; with the length in front they are 02 61 62 and 03 61 62 00.
  input[0] = static_cast<std::uint8_t>(length);
  if (length != 0) std::memcpy(input + 1, passphrase, length);
  bool ok = gcry_kdf_derive(input, length + 1, GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt,
                            kPassphraseSaltBytes, kPassphraseIterations, 32, out) == 0;
  std::memset(input, 0, sizeof(input));
  return ok;
}

// The record is the 16-byte salt followed by the 32 derived bytes. The salt is new each time, so
// storing one passphrase twice gives different records. After a failure stored may be partly
// filled.
Status StorePassphrase(const std::uint8_t* passphrase, std::size_t length, Bytes& stored) {
  if (!CryptoReady()) return kCryptoFailure;
  if (length == 0 || length > kMaxKeyMaterial) return kOutOfRange;
  stored.assign(kStoredPassphraseBytes, 0);
  if (!RandomBytes(stored.data(), kPassphraseSaltBytes)) return kCryptoFailure;
  if (!Derive(stored.data(), passphrase, length, stored.data() + kPassphraseSaltBytes)) {
    return kCryptoFailure;
  }
  return kOk;
}

// Derives again with the stored salt. The size check keeps the reads of salt and derived value in
// bounds; false can also mean that the library failed.
bool PassphraseMatches(const Bytes& stored, const std::uint8_t* passphrase, std::size_t length) {
  if (!CryptoReady() || stored.size() != kStoredPassphraseBytes) return false;
  std::uint8_t derived[32];
  if (!Derive(stored.data(), passphrase, length, derived)) return false;
  bool same = SameBytes(derived, stored.data() + kPassphraseSaltBytes, sizeof(derived));
  std::memset(derived, 0, sizeof(derived));
  return same;
}

// Counter mode XORs a keystream onto the data, so a second call with the same key and parameter
// restores it.
Status ApplyKeystream(const std::uint8_t key[16], std::uint32_t parameter, std::uint8_t* data,
                      std::size_t length) {
  if (!CryptoReady()) return kCryptoFailure;
  if (length == 0) return kOk;
  gcry_cipher_hd_t cipher = nullptr;
  if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CTR, 0) != 0) {
    return kCryptoFailure;
  }
  // Parameter 0x01020304 gives 01 02 03 04; the twelve bytes not listed are zero.
  std::uint8_t counter[16] = {
      static_cast<std::uint8_t>(parameter >> 24), static_cast<std::uint8_t>(parameter >> 16),
      static_cast<std::uint8_t>(parameter >> 8), static_cast<std::uint8_t>(parameter)};
  bool ok = gcry_cipher_setkey(cipher, key, 16) == 0 &&
            gcry_cipher_setctr(cipher, counter, sizeof(counter)) == 0 &&
            gcry_cipher_encrypt(cipher, data, length, nullptr, 0) == 0;
  gcry_cipher_close(cipher);
  return ok ? kOk : kCryptoFailure;
}

Status RsaPrivate(const RsaKey& key, const std::uint8_t in[kRsaBytes],
                  std::uint8_t out[kRsaBytes]) {
  if (!key.hasPrivate) return kNoSuchKey;
  return PowMod(in, key.privateExponent.data(), key.privateExponent.size(), key.modulus.data(),
                out);
}

Status RsaPublic(const std::uint8_t modulus[kRsaBytes], const Bytes& exponent,
                 const std::uint8_t in[kRsaBytes], std::uint8_t out[kRsaBytes]) {
  return PowMod(in, exponent.data(), exponent.size(), modulus, out);
}

}  // namespace sim
