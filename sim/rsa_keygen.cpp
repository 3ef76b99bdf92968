// The card's 1024-bit key pairs: two 512-bit primes drawn from the
// operating system's generator and tested with libgcrypt's big-number
// arithmetic (a sieve by small primes, then Miller-Rabin with random
// bases). Nothing here draws on libgcrypt's own random generator, which on
// Windows runs a disk probe that prints a note in every process.
#include <gcrypt.h>

#include <cstring>

#include "sim/card_crypto.h"
#include "sim/mpi_bytes.h"

namespace sim {

namespace {

constexpr std::size_t kPrimeBytes = kRsaPrimeBytes;
constexpr int kMillerRabinRounds = 40;  // error below 2^-80 for random candidates
constexpr unsigned kPublicExponent = 65537;
constexpr int kMaxCandidates = 100000;

bool RandomNumber(std::size_t bytes, bool prime_candidate, gcry_mpi_t out) {
  std::uint8_t buffer[kRsaBytes];
  if (!RandomBytes(buffer, bytes)) return false;
  if (prime_candidate) {
    // The top two bits set, so that the product of two has all 1024 bits;
    // odd.
    buffer[0] |= 0xC0;
    buffer[bytes - 1] |= 0x01;
  }
  gcry_mpi_t scanned = nullptr;
  bool ok = gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, buffer, bytes, nullptr) == 0;
  std::memset(buffer, 0, sizeof(buffer));
  if (!ok) return false;
  gcry_mpi_set(out, scanned);
  gcry_mpi_release(scanned);
  return true;
}

// The product of the odd primes below 1000: a candidate that shares a
// factor with it is no prime.
void SmallPrimeProduct(gcry_mpi_t product) {
  gcry_mpi_set_ui(product, 1);
  for (unsigned value = 3; value < 1000; value += 2) {
    bool prime = true;
    for (unsigned divisor = 3; divisor * divisor <= value && prime; divisor += 2)
      prime = value % divisor != 0;
    if (prime) gcry_mpi_mul_ui(product, product, value);
  }
}

// Miller-Rabin: n - 1 = d * 2^s; a random base a in [2, n - 2] witnesses a
// composite n unless a^d is 1 or n - 1, or squaring reaches n - 1.
bool PassesMillerRabin(gcry_mpi_t n, bool& failed) {
  Number minus_one, d, a, x, range;
  gcry_mpi_sub_ui(minus_one.value, n, 1);
  unsigned s = 0;
  while (!gcry_mpi_test_bit(minus_one.value, s)) ++s;
  gcry_mpi_rshift(d.value, minus_one.value, s);
  gcry_mpi_sub_ui(range.value, n, 3);
  for (int round = 0; round < kMillerRabinRounds; ++round) {
    if (!RandomNumber(kPrimeBytes, false, a.value)) {
      failed = true;
      return false;
    }
    gcry_mpi_mod(a.value, a.value, range.value);
    gcry_mpi_add_ui(a.value, a.value, 2);
    gcry_mpi_powm(x.value, a.value, d.value, n);
    if (gcry_mpi_cmp_ui(x.value, 1) == 0 || gcry_mpi_cmp(x.value, minus_one.value) == 0) continue;
    bool reached = false;
    for (unsigned i = 1; i < s && !reached; ++i) {
      gcry_mpi_mulm(x.value, x.value, x.value, n);
      reached = gcry_mpi_cmp(x.value, minus_one.value) == 0;
    }
    if (!reached) return false;
  }
  return true;
}

// A 512-bit prime p with gcd(e, p - 1) = 1.
bool RandomPrime(gcry_mpi_t small_primes, gcry_mpi_t prime) {
  Number gcd, minus_one;
  for (int attempt = 0; attempt < kMaxCandidates; ++attempt) {
    if (!RandomNumber(kPrimeBytes, true, prime)) return false;
    if (!gcry_mpi_gcd(gcd.value, prime, small_primes)) continue;
    gcry_mpi_sub_ui(minus_one.value, prime, 1);
    unsigned int remainder = 0;
    Number e;
    gcry_mpi_set_ui(e.value, kPublicExponent);
    gcry_mpi_mod(gcd.value, minus_one.value, e.value);
    if (gcry_mpi_get_ui(&remainder, gcd.value) == 0 && remainder == 0) continue;
    bool failed = false;
    if (PassesMillerRabin(prime, failed)) return true;
    if (failed) return false;
  }
  return false;
}

}  // namespace

Status GenerateRsaKey(RsaKey& key) {
  if (!CryptoReady()) return kCryptoFailure;
  Number small_primes, p, q, n, e, phi, p1, q1, d, dP, dQ, qInv;
  SmallPrimeProduct(small_primes.value);
  gcry_mpi_set_ui(e.value, kPublicExponent);
  do {
    if (!RandomPrime(small_primes.value, p.value) || !RandomPrime(small_primes.value, q.value))
      return kCryptoFailure;
  } while (gcry_mpi_cmp(p.value, q.value) == 0);
  gcry_mpi_mul(n.value, p.value, q.value);
  gcry_mpi_sub_ui(p1.value, p.value, 1);
  gcry_mpi_sub_ui(q1.value, q.value, 1);
  gcry_mpi_mul(phi.value, p1.value, q1.value);
  if (!gcry_mpi_invm(d.value, e.value, phi.value)) return kCryptoFailure;
  // The values of the Chinese remainder theorem, kept with the key.
  gcry_mpi_mod(dP.value, d.value, p1.value);
  gcry_mpi_mod(dQ.value, d.value, q1.value);
  if (!gcry_mpi_invm(qInv.value, q.value, p.value)) return kCryptoFailure;
  if (gcry_mpi_get_nbits(n.value) != kRsaBytes * 8 ||
      !PrintFixed(n.value, key.modulus.data(), kRsaBytes) ||
      !PrintFixed(d.value, key.privateExponent.data(), kRsaBytes) ||
      !PrintFixed(p.value, key.p.data(), kPrimeBytes) ||
      !PrintFixed(q.value, key.q.data(), kPrimeBytes) ||
      !PrintFixed(dP.value, key.dP.data(), kPrimeBytes) ||
      !PrintFixed(dQ.value, key.dQ.data(), kPrimeBytes) ||
      !PrintFixed(qInv.value, key.qInv.data(), kPrimeBytes)) {
    WipeRsaPrivate(key);
    return kCryptoFailure;
  }
  key.exponent = {0x01, 0x00, 0x01};
  key.hasPrivate = true;
  key.hasCrt = true;
  return kOk;
}

}  // namespace sim
