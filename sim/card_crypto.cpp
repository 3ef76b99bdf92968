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


// The random bits that blind each prime's exponent, as libgcrypt takes
// them: a quarter of the prime's, at least 96.
constexpr std::size_t kExponentBlindBytes = 16;
// Tries for a blinding factor prime to the modulus (one that is not is a
// multiple of p or q: never met in practice).
constexpr int kBlindingTries = 8;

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

bool ScanInto(gcry_mpi_t value, const std::uint8_t* data, std::size_t length) {
  gcry_mpi_t scanned = Scan(data, length);
  if (scanned == nullptr) return false;
  gcry_mpi_set(value, scanned);
  gcry_mpi_set_ui(scanned, 0);
  gcry_mpi_release(scanned);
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

namespace {

// A random number from the system's generator: bytes long, with its top bit
// set when top is true.
bool RandomInto(gcry_mpi_t value, std::size_t bytes, bool top) {
  std::uint8_t buffer[kRsaBytes];
  if (bytes > sizeof(buffer) || !RandomBytes(buffer, bytes)) return false;
  if (top) buffer[0] |= 0x80;
  bool ok = ScanInto(value, buffer, bytes);
  std::memset(buffer, 0, sizeof(buffer));
  return ok;
}

// m = c ^ (dPrime + (prime - 1) * r) mod prime for a fresh random r: the
// exponent differs at every call, its value mod prime - 1 does not.
bool BlindedPrimePower(gcry_mpi_t m, gcry_mpi_t c, const std::uint8_t* prime,
                       const std::uint8_t* dPrime) {
  Number p, d, r, exponent, base;
  if (!ScanInto(p.value, prime, kRsaPrimeBytes) || !ScanInto(d.value, dPrime, kRsaPrimeBytes) ||
      !RandomInto(r.value, kExponentBlindBytes, true)) {
    return false;
  }
  gcry_mpi_sub_ui(exponent.value, p.value, 1);
  gcry_mpi_mul(exponent.value, exponent.value, r.value);
  gcry_mpi_add(exponent.value, exponent.value, d.value);
  gcry_mpi_mod(base.value, c, p.value);
  gcry_mpi_powm(m, base.value, exponent.value, p.value);
  return true;
}

// m = m2 + q * (qInv * (m1 - m2) mod p): the number mod p * q that is m1
// mod p and m2 mod q.
void Recombine(gcry_mpi_t m, gcry_mpi_t m1, gcry_mpi_t m2, gcry_mpi_t p, gcry_mpi_t q,
               gcry_mpi_t qInv) {
  Number h;
  gcry_mpi_mod(h.value, m2, p);
  gcry_mpi_sub(h.value, m1, h.value);
  if (gcry_mpi_is_neg(h.value)) gcry_mpi_add(h.value, h.value, p);
  gcry_mpi_mulm(h.value, qInv, h.value, p);
  gcry_mpi_mul(h.value, h.value, q);
  gcry_mpi_add(m, m2, h.value);
}

// The key's primes and qInv as numbers.
struct CrtPrimes {
  Number p, q, qInv;
  bool Read(const RsaKey& key) {
    return ScanInto(p.value, key.p.data(), kRsaPrimeBytes) &&
           ScanInto(q.value, key.q.data(), kRsaPrimeBytes) &&
           ScanInto(qInv.value, key.qInv.data(), kRsaPrimeBytes);
  }
};

// m = c ^ d mod n through the CRT.
bool CrtPower(gcry_mpi_t m, gcry_mpi_t c, const RsaKey& key, const CrtPrimes& primes) {
  Number m1, m2;
  if (!BlindedPrimePower(m1.value, c, key.p.data(), key.dP.data()) ||
      !BlindedPrimePower(m2.value, c, key.q.data(), key.dQ.data())) {
    return false;
  }
  Recombine(m, m1.value, m2.value, primes.p.value, primes.q.value, primes.qInv.value);
  return true;
}

// rInverse = r^-1 mod n; false when r has no inverse. With the primes, from
// the inverses mod p and mod q: two inverses of half the size take half the
// time of the whole one (libgcrypt's inverse is the larger part of the
// private operation's time after its two powers).
bool InverseModN(gcry_mpi_t rInverse, gcry_mpi_t r, gcry_mpi_t n, const CrtPrimes* primes) {
  if (primes == nullptr) return gcry_mpi_invm(rInverse, r, n) != 0;
  Number rp, rq, ip, iq;
  gcry_mpi_mod(rp.value, r, primes->p.value);
  gcry_mpi_mod(rq.value, r, primes->q.value);
  if (!gcry_mpi_invm(ip.value, rp.value, primes->p.value) ||
      !gcry_mpi_invm(iq.value, rq.value, primes->q.value)) {
    return false;
  }
  Recombine(rInverse, ip.value, iq.value, primes->p.value, primes->q.value, primes->qInv.value);
  return true;
}

}  // namespace

Status RsaPrivate(const RsaKey& key, const std::uint8_t in[kRsaBytes],
                  std::uint8_t out[kRsaBytes]) {
  if (!key.hasPrivate) return kNoSuchKey;
  if (!CryptoReady()) return kCryptoFailure;
  Number n, e, x, r, rInverse, blinded, m, check;
  if (!ScanInto(n.value, key.modulus.data(), kRsaBytes) ||
      !ScanInto(e.value, key.exponent.data(), key.exponent.size()) ||
      !ScanInto(x.value, in, kRsaBytes)) {
    return kCryptoFailure;
  }
  if (gcry_mpi_cmp(x.value, n.value) >= 0) return kOutOfRange;
  CrtPrimes primes;
  if (key.hasCrt && !primes.Read(key)) return kCryptoFailure;
  const CrtPrimes* crt = key.hasCrt ? &primes : nullptr;
  bool drawn = false;
  for (int attempt = 0; attempt < kBlindingTries && !drawn; ++attempt) {
    if (!RandomInto(r.value, kRsaBytes, false)) return kCryptoFailure;
    gcry_mpi_mod(r.value, r.value, n.value);
    drawn = InverseModN(rInverse.value, r.value, n.value, crt);
  }
  if (!drawn) return kCryptoFailure;
  // (x * r^e)^d = x^d * r: the power is taken of a number unrelated to x.
  gcry_mpi_powm(blinded.value, r.value, e.value, n.value);
  gcry_mpi_mulm(blinded.value, blinded.value, x.value, n.value);
  if (key.hasCrt) {
    if (!CrtPower(m.value, blinded.value, key, primes)) return kCryptoFailure;
  } else {
    Number d;
    if (!ScanInto(d.value, key.privateExponent.data(), kRsaBytes)) return kCryptoFailure;
    gcry_mpi_powm(m.value, blinded.value, d.value, n.value);
  }
  gcry_mpi_mulm(m.value, m.value, rInverse.value, n.value);
  gcry_mpi_powm(check.value, m.value, e.value, n.value);
  if (gcry_mpi_cmp(check.value, x.value) != 0) return kCryptoFailure;
  return PrintFixed(m.value, out, kRsaBytes) ? kOk : kCryptoFailure;
}

bool CrtPrimesMakeModulus(const RsaKey& key) {
  if (!CryptoReady()) return false;
  Number p, q, n, product;
  if (!ScanInto(p.value, key.p.data(), kRsaPrimeBytes) ||
      !ScanInto(q.value, key.q.data(), kRsaPrimeBytes) ||
      !ScanInto(n.value, key.modulus.data(), kRsaBytes)) {
    return false;
  }
  gcry_mpi_mul(product.value, p.value, q.value);
  return gcry_mpi_cmp_ui(p.value, 1) > 0 && gcry_mpi_cmp_ui(q.value, 1) > 0 &&
         gcry_mpi_cmp(product.value, n.value) == 0;
}

Status RsaPublic(const std::uint8_t modulus[kRsaBytes], const Bytes& exponent,
                 const std::uint8_t in[kRsaBytes], std::uint8_t out[kRsaBytes]) {
  return PowMod(in, exponent.data(), exponent.size(), modulus, out);
}

}  // namespace sim
