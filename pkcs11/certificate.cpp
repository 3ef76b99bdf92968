#include "pkcs11/certificate.h"

#include <gcrypt.h>
#include <ksba.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pkcs11/der.h"

namespace p11 {
namespace {

struct KsbaCert {
  ksba_cert_t cert = nullptr;
  ~KsbaCert() { ksba_cert_release(cert); }
};

struct KsbaText {
  char* text = nullptr;
  ~KsbaText() { ksba_free(text); }
};

struct Sexp {
  gcry_sexp_t sexp = nullptr;
  ~Sexp() { gcry_sexp_release(sexp); }
};

// The name libksba reads from the certificate equals the one it reads from
// our slice of it.
bool same_name(char* from_certificate, const DerItem& slice) {
  KsbaText whole{from_certificate};
  KsbaText ours;
  if (whole.text == nullptr) return false;
  if (ksba_dn_der2str(slice.start, slice.total_length, &ours.text) != 0 || ours.text == nullptr) {
    return false;
  }
  return std::strcmp(whole.text, ours.text) == 0;
}

// libksba gives the serial number as the S-expression "(N:bytes)".
bool same_serial(ksba_sexp_t serial, const DerItem& slice) {
  KsbaText owned{reinterpret_cast<char*>(serial)};
  if (serial == nullptr || serial[0] != '(') return false;
  const char* p = reinterpret_cast<const char*>(serial) + 1;
  char* stop = nullptr;
  unsigned long n = std::strtoul(p, &stop, 10);
  if (stop == p || *stop != ':' || n != slice.content_length) return false;
  return std::memcmp(stop + 1, slice.content, n) == 0;
}

std::vector<std::uint8_t> token_bytes(gcry_sexp_t key, const char* name) {
  Sexp token{gcry_sexp_find_token(key, name, 0)};
  if (token.sexp == nullptr) return {};
  std::size_t length = 0;
  const char* data = gcry_sexp_nth_data(token.sexp, 1, &length);
  if (data == nullptr) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  std::size_t skip = 0;
  while (skip < length && bytes[skip] == 0) ++skip;
  return std::vector<std::uint8_t>(bytes + skip, bytes + length);
}

void read_rsa_key(ksba_cert_t cert, CardCertificate& out) {
  ksba_sexp_t key = ksba_cert_get_public_key(cert);
  KsbaText owned{reinterpret_cast<char*>(key)};
  if (key == nullptr) return;
  std::size_t length = gcry_sexp_canon_len(key, 0, nullptr, nullptr);
  Sexp parsed;
  if (length == 0 || gcry_sexp_new(&parsed.sexp, key, length, 0) != 0) return;
  Sexp rsa{gcry_sexp_find_token(parsed.sexp, "rsa", 0)};
  if (rsa.sexp == nullptr) return;
  std::vector<std::uint8_t> n = token_bytes(rsa.sexp, "n");
  std::vector<std::uint8_t> e = token_bytes(rsa.sexp, "e");
  if (n.size() != kModulusBytes || (n[0] & 0x80) == 0 || e.empty() || e.size() > 8) return;
  out.modulus = n;
  out.exponent = e;
  out.has_card_key = true;
}

}  // namespace

void init_crypto_library() {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
}

bool parse_certificate(const std::uint8_t* der, std::size_t size, CardCertificate& out) {
  out = CardCertificate{};
  CertificateFields fields;
  if (der == nullptr || !der_certificate_fields(der, size, fields)) return false;
  KsbaCert parsed;
  if (ksba_cert_new(&parsed.cert) != 0 || ksba_cert_init_from_mem(parsed.cert, der, size) != 0) {
    return false;
  }
  if (!same_serial(ksba_cert_get_serial(parsed.cert), fields.serial) ||
      !same_name(ksba_cert_get_issuer(parsed.cert, 0), fields.issuer) ||
      !same_name(ksba_cert_get_subject(parsed.cert, 0), fields.subject)) {
    return false;
  }
  out.der.assign(der, der + size);
  out.serial.assign(fields.serial.start, fields.serial.start + fields.serial.total_length);
  out.issuer.assign(fields.issuer.start, fields.issuer.start + fields.issuer.total_length);
  out.subject.assign(fields.subject.start, fields.subject.start + fields.subject.total_length);
  read_rsa_key(parsed.cert, out);
  return true;
}

}  // namespace p11
