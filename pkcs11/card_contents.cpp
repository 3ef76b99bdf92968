#include "pkcs11/card_contents.h"

#include <gcrypt.h>

#include <cstring>

#include "pkcs11/module_state.h"

namespace p11 {
namespace {

// SubjectPublicKeyInfo of a 1024-bit RSA key with exponent 65537: this
// prefix, the 128 modulus bytes (top bit set, hence the 0x00 before them),
// then the exponent.
constexpr std::uint8_t kRecordPrefix[] = {
    0x30, 0x81, 0x9F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01,
    0x01, 0x05, 0x00, 0x03, 0x81, 0x8D, 0x00, 0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
constexpr std::uint8_t kRecordSuffix[] = {0x02, 0x03, 0x01, 0x00, 0x01};
constexpr std::size_t kRecordBytes = sizeof kRecordPrefix + kModulusBytes + sizeof kRecordSuffix;

// The probe: a fixed value below any 1024-bit modulus, raised to the card's
// public key. Its result changes with the key, so a key generated anew is
// seen even where its certificate file was left as it was.
void probe_input(std::uint8_t input[kModulusBytes]) {
  input[0] = 0x00;
  for (std::size_t i = 1; i < kModulusBytes; ++i) input[i] = static_cast<std::uint8_t>(0x5A ^ i);
}

void hash_part(gcry_md_hd_t md, unsigned char result, const std::uint8_t* bytes,
               std::size_t length) {
  std::uint8_t head[5] = {result, static_cast<std::uint8_t>(length >> 24),
                          static_cast<std::uint8_t>(length >> 16),
                          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  gcry_md_write(md, head, sizeof head);
  if (length > 0) gcry_md_write(md, bytes, length);
}

bool parse_public_key_record(const std::vector<std::uint8_t>& body, CardCertificate& out) {
  if (body.size() != kRecordBytes ||
      std::memcmp(body.data(), kRecordPrefix, sizeof kRecordPrefix) != 0 ||
      std::memcmp(body.data() + sizeof kRecordPrefix + kModulusBytes, kRecordSuffix,
                  sizeof kRecordSuffix) != 0 ||
      (body[sizeof kRecordPrefix] & 0x80) == 0) {
    return false;
  }
  out = CardCertificate{};
  out.modulus.assign(body.begin() + sizeof kRecordPrefix,
                     body.begin() + sizeof kRecordPrefix + kModulusBytes);
  out.exponent.assign(kRecordSuffix + 2, kRecordSuffix + sizeof kRecordSuffix);
  out.has_card_key = true;
  return true;
}

}  // namespace

bool read_card_contents(unsigned port, CardContents& out) {
  CardLibrary& library = module().library;
  out = CardContents{};
  if (library.read_id(out.id, port) != VK_OK) return false;
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) return false;
  gcry_md_write(md, out.id, kIdBytes);
  for (unsigned pair = 0; pair < kKeyPairs; ++pair) {
    // The library stages a certificate in a 1024-byte buffer; so do we.
    std::uint8_t body[1024] = {};
    unsigned int length = 0;
    out.file_result[pair] = library.read_cer(certificate_file(pair), &length, body, port);
    if (out.file_result[pair] == VK_OK && length <= 1022) out.file[pair].assign(body, body + length);
    hash_part(md, out.file_result[pair], out.file[pair].data(), out.file[pair].size());

    std::uint8_t input[kModulusBytes];
    probe_input(input);
    std::uint8_t output[2 * kModulusBytes] = {};  // room against a driver that writes more
    unsigned int output_length = 0;
    unsigned char result =
        library.public_decrypt_use_pk_file(pair, input, kModulusBytes, output, &output_length, port);
    if (output_length > kModulusBytes) output_length = kModulusBytes;
    hash_part(md, result, output, result == VK_OK ? output_length : 0);
  }
  std::memcpy(out.hash, gcry_md_read(md, GCRY_MD_SHA256), kContentsHashBytes);
  gcry_md_close(md);
  return true;
}

void parse_key_pairs(const CardContents& contents, KeyPair pairs[kKeyPairs]) {
  for (unsigned pair = 0; pair < kKeyPairs; ++pair) {
    KeyPair& key_pair = pairs[pair];
    key_pair = KeyPair{};
    const std::vector<std::uint8_t>& body = contents.file[pair];
    if (contents.file_result[pair] != VK_OK || body.empty()) continue;
    if (parse_public_key_record(body, key_pair.certificate)) continue;
    key_pair.has_certificate = parse_certificate(body.data(), body.size(), key_pair.certificate);
    if (!key_pair.has_certificate) key_pair.certificate = CardCertificate{};
  }
}

std::vector<std::uint8_t> public_key_record(const std::vector<std::uint8_t>& modulus) {
  std::vector<std::uint8_t> record(kRecordBytes, 0);
  std::memcpy(record.data(), kRecordPrefix, sizeof kRecordPrefix);
  std::memcpy(record.data() + sizeof kRecordPrefix, modulus.data(),
              modulus.size() < kModulusBytes ? modulus.size() : kModulusBytes);
  std::memcpy(record.data() + sizeof kRecordPrefix + kModulusBytes, kRecordSuffix,
              sizeof kRecordSuffix);
  return record;
}

}  // namespace p11
