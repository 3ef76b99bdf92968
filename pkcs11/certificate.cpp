/*
 * Turns a card's certificate bytes into the fields that the token shows, reading them twice to be
 * sure. Our own DER reader slices out the fields, libksba parses the same bytes, and serial,
 * issuer and subject must agree before anything is copied to the result. The key comes from our
 * slices alone, and a certificate without a usable key is still accepted.
 */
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

// The name libksba reads from the certificate equals the one it reads from
// our slice of it.
bool same_name(char* from_certificate, const DerItem& slice) {
  // Takes ownership of the string, so it is freed on every return, a mismatch included.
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
  // The count must equal the slice's content length, without tag and length bytes: for content 01
  // A2 libksba gives "(2:" and those two bytes.
  if (stop == p || *stop != ':' || n != slice.content_length) return false;
  return std::memcmp(stop + 1, slice.content, n) == 0;
}

// The RSA key, read from the certificate's own bytes: libksba's reading of
// it leaks memory on some malformed keys, which a card could hand us.
void read_rsa_key(const DerItem& public_key, CardCertificate& out) {
  const std::uint8_t* n = nullptr;
  const std::uint8_t* e = nullptr;
  std::size_t n_length = 0, e_length = 0;
  if (!der_rsa_public_key(public_key, n, n_length, e, e_length)) return;
  // With 128 bytes and the top bit set, the modulus has exactly 1024 bits. Anything else leaves
  // has_card_key false and both vectors empty.
  if (n_length != kModulusBytes || (n[0] & 0x80) == 0 || e_length > 8) return;
  out.modulus.assign(n, n + n_length);
  out.exponent.assign(e, e + e_length);
  out.has_card_key = true;
}

}  // namespace

void init_crypto_library() {
  // A host program may have finished the setup already, and then it is left alone. Otherwise the
  // version check must come first, since it initialises libgcrypt.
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
  // Evaluation stops at the first mismatch, so no later string is fetched without an owner to free
  // it.
  if (!same_serial(ksba_cert_get_serial(parsed.cert), fields.serial) ||
      !same_name(ksba_cert_get_issuer(parsed.cert, 0), fields.issuer) ||
      !same_name(ksba_cert_get_subject(parsed.cert, 0), fields.subject)) {
    return false;
  }
  out.der.assign(der, der + size);
  out.serial.assign(fields.serial.start, fields.serial.start + fields.serial.total_length);
  out.issuer.assign(fields.issuer.start, fields.issuer.start + fields.issuer.total_length);
  out.subject.assign(fields.subject.start, fields.subject.start + fields.subject.total_length);
  read_rsa_key(fields.public_key, out);
  return true;
}

}  // namespace p11
