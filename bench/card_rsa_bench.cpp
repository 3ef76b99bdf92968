// The virtual card's RSA-1024 private operation beside libgcrypt's own
// (gcry_pk_sign on a raw value, with and without its input blinding) on
// one key the card made, and the parts it is made of: what the card's
// arithmetic costs, and what libgcrypt can do at best on this processor.
// Each figure is the best of five rounds of 0.3 s, in microseconds a call.
#include <gcrypt.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/processor_name.h"
#include "sim/card_crypto.h"
#include "sim/mpi_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string CpuField(const char* key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, std::string(key).size(), key) == 0) return line.substr(line.find(':') + 2);
  }
  return "?";
}

template <class Step>
double Microseconds(Step step) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    long count = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(300);
    while (Clock::now() < deadline) {
      step();
      ++count;
    }
    const double each =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    if (each < best) best = each;
  }
  return best;
}

void Row(const char* what, double microseconds) {
  std::printf("%-58s %8.1f us  %7.0f /s\n", what, microseconds, 1e6 / microseconds);
}

// exponent = d + (prime - 1) * r for a random r of bits bits (top bit set).
void BlindedExponent(gcry_mpi_t exponent, gcry_mpi_t d, gcry_mpi_t prime, unsigned bits) {
  sim::Number r;
  gcry_mpi_randomize(r.value, bits, GCRY_WEAK_RANDOM);
  gcry_mpi_set_highbit(r.value, bits - 1);
  gcry_mpi_sub_ui(exponent, prime, 1);
  gcry_mpi_mul(exponent, exponent, r.value);
  gcry_mpi_add(exponent, exponent, d);
}

}  // namespace

int main() {
  sim::RsaKey key;
  if (!sim::CryptoReady() || sim::GenerateRsaKey(key) != sim::kOk) {
    std::fprintf(stderr, "card_rsa_bench: no key\n");
    return 1;
  }
  key.hasPrivate = true;
  sim::RsaKey withoutCrt = key;
  withoutCrt.hasCrt = false;
  std::uint8_t in[sim::kRsaBytes], out[sim::kRsaBytes];
  for (std::size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<std::uint8_t>(i * 7 + 1);
  in[0] = 0;  // below the modulus

  std::printf("processor: %s (%s, family %s, model %s); libgcrypt %s\n",
              bench::ProcessorName().c_str(), CpuField("vendor_id").c_str(),
              CpuField("cpu family").c_str(), CpuField("model\t").c_str(),
              gcry_check_version(nullptr));
  std::printf("RSA-1024, one thread, best of 5 rounds of 0.3 s\n");
  Row("card RsaPrivate, CRT (as it signs)", Microseconds([&] { sim::RsaPrivate(key, in, out); }));
  Row("card RsaPrivate, private exponent only",
      Microseconds([&] { sim::RsaPrivate(withoutCrt, in, out); }));

  sim::Number n, e, d, p, q, u, dP, x, base, result, exponent;
  sim::ScanInto(n.value, key.modulus.data(), sim::kRsaBytes);
  sim::ScanInto(e.value, key.exponent.data(), key.exponent.size());
  sim::ScanInto(d.value, key.privateExponent.data(), sim::kRsaBytes);
  sim::ScanInto(p.value, key.p.data(), sim::kRsaPrimeBytes);
  sim::ScanInto(q.value, key.q.data(), sim::kRsaPrimeBytes);
  sim::ScanInto(dP.value, key.dP.data(), sim::kRsaPrimeBytes);
  sim::ScanInto(x.value, in, sim::kRsaBytes);
  gcry_mpi_mod(base.value, x.value, p.value);
  // libgcrypt's key wants p < q and u = p^-1 mod q.
  const bool pFirst = gcry_mpi_cmp(p.value, q.value) < 0;
  gcry_mpi_invm(u.value, pFirst ? p.value : q.value, pFirst ? q.value : p.value);
  gcry_sexp_t secret = nullptr;
  gcry_sexp_build(&secret, nullptr, "(private-key(rsa(n%m)(e%m)(d%m)(p%m)(q%m)(u%m)))", n.value,
                  e.value, d.value, pFirst ? p.value : q.value, pFirst ? q.value : p.value,
                  u.value);
  const char* forms[] = {"(data(flags raw)(value %m))", "(data(flags raw no-blinding)(value %m))"};
  const char* names[] = {"gcry_pk_sign raw (input and exponent blinding)",
                         "gcry_pk_sign raw no-blinding (exponent blinding only)"};
  for (int i = 0; i < 2; ++i) {
    gcry_sexp_t data = nullptr;
    gcry_sexp_build(&data, nullptr, forms[i], x.value);
    bool ok = true;
    Row(names[i], Microseconds([&] {
          gcry_sexp_t signature = nullptr;
          ok = ok && gcry_pk_sign(&signature, data, secret) == 0;
          gcry_sexp_release(signature);
        }));
    if (!ok) std::printf("  (gcry_pk_sign failed)\n");
    gcry_sexp_release(data);
  }
  gcry_sexp_release(secret);

  Row("gcry_mpi_powm mod p, exponent dP (512 bits)",
      Microseconds([&] { gcry_mpi_powm(result.value, base.value, dP.value, p.value); }));
  for (unsigned bits : {64u, 96u, 128u}) {
    char what[80];
    std::snprintf(what, sizeof what, "gcry_mpi_powm mod p, dP + (p - 1) * r, r of %u bits", bits);
    BlindedExponent(exponent.value, dP.value, p.value, bits);
    Row(what, Microseconds([&] { gcry_mpi_powm(result.value, base.value, exponent.value, p.value); }));
  }
  Row("gcry_mpi_invm mod p", Microseconds([&] { gcry_mpi_invm(result.value, base.value, p.value); }));
  Row("gcry_mpi_invm mod n", Microseconds([&] { gcry_mpi_invm(result.value, x.value, n.value); }));
  Row("gcry_mpi_powm mod n, exponent e (the check, r^e)",
      Microseconds([&] { gcry_mpi_powm(result.value, x.value, e.value, n.value); }));
  Row("gcry_mpi_mulm mod n",
      Microseconds([&] { gcry_mpi_mulm(result.value, x.value, x.value, n.value); }));
  return 0;
}
