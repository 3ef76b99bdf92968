// What the token shows of a card, and what makes it the same card: its ID,
// the certificate files of its key pairs and a probe of each public key
// whose file is not empty.
// A card is the same card only while all of these are unchanged; a
// re-keyed card, a new certificate, or another card with the same ID is
// another card to the sessions opened before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkcs11/certificate.h"

namespace p11 {

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kContentsHashBytes = 32;  // SHA-256

// The token's key pairs: card key k, its certificate in card file 4 + k.
// File 4 is the one the library's signed records read, for key 0.
constexpr unsigned kKeyPairs = 3;
constexpr unsigned kFirstCertificateFile = 4;
inline unsigned certificate_file(unsigned pair) { return kFirstCertificateFile + pair; }

// A key pair's certificate file holds a certificate, or (after a key was
// generated, or its certificate destroyed) the public key alone as a DER
// SubjectPublicKeyInfo, or nothing. `certificate.has_card_key` tells that
// the key objects exist; `has_certificate` that the certificate object does.
struct KeyPair {
  bool has_certificate = false;
  CardCertificate certificate;  // only the key fields for a public key alone
};

struct CardContents {
  std::uint8_t id[kIdBytes] = {};
  std::uint8_t hash[kContentsHashBytes] = {};  // ID, files and probes
  unsigned char file_result[kKeyPairs] = {};   // ReadCER's result per pair
  std::vector<std::uint8_t> file[kKeyPairs];   // the body where it was read
};

// Reads the card on an open port. False when ReadID fails (no card).
bool read_card_contents(unsigned port, CardContents& out);

// The key pairs a card's files describe.
void parse_key_pairs(const CardContents& contents, KeyPair pairs[kKeyPairs]);

}  // namespace p11
