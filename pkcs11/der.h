// A bounds-checked reader of DER tag-length-value items: just enough to
// find where the issuer, subject and serial number of a certificate lie.
// The certificate itself is parsed and checked by libksba.
#pragma once

#include <cstddef>
#include <cstdint>

namespace p11 {

struct DerItem {
  std::uint8_t tag = 0;
  const std::uint8_t* start = nullptr;    // the tag byte
  const std::uint8_t* content = nullptr;  // after the length
  std::size_t content_length = 0;
  std::size_t total_length = 0;           // tag, length and content
};

// Reads the item at data[0..size); false when it is not a definite-length
// item (single-byte tag, at most 4 length bytes) that fits.
bool der_read(const std::uint8_t* data, std::size_t size, DerItem& item);

struct CertificateFields {
  DerItem serial;      // the INTEGER, whole
  DerItem issuer;      // the Name SEQUENCE, whole
  DerItem subject;     // the Name SEQUENCE, whole
  DerItem public_key;  // the SubjectPublicKeyInfo SEQUENCE, whole
};

// Locates the fields in Certificate ::= SEQUENCE { tbsCertificate SEQUENCE {
// [0] version OPTIONAL, serialNumber, signature, issuer, validity, subject,
// subjectPublicKeyInfo, ... } ... }, which must fill the data exactly.
bool der_certificate_fields(const std::uint8_t* data, std::size_t size,
                            CertificateFields& fields);

// The RSA key of a SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { rsaEncryption,
// NULL }, BIT STRING { SEQUENCE { INTEGER n, INTEGER e } } }; both numbers
// positive, big-endian without leading zeros. False for anything else.
bool der_rsa_public_key(const DerItem& public_key, const std::uint8_t*& modulus,
                        std::size_t& modulus_length, const std::uint8_t*& exponent,
                        std::size_t& exponent_length);

}  // namespace p11
