#include "pkcs11/card_contents.h"

#include <gcrypt.h>

#include <cstring>

#include "pkcs11/module_state.h"
#include "pkcs11/public_key_record.h"

namespace p11 {
namespace {

// The probe: a fixed value below any 1024-bit modulus, raised to the card's
// public key. Its result changes with the key, so a key generated anew is
// seen even where its certificate file was left as it was.
void probe_input(std::uint8_t input[kModulusBytes]) {
  input[0] = 0x00;
  for (std::size_t i = 1; i < kModulusBytes; ++i) input[i] = static_cast<std::uint8_t>(0x5A ^ i);
}

void hash_part(gcry_md_hd_t md, unsigned char result, const std::uint8_t* bytes,
               std::size_t length) {
  std::uint8_t head[5] = {
      result, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  gcry_md_write(md, head, sizeof head);
  if (length > 0) gcry_md_write(md, bytes, length);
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
    if (out.file_result[pair] == VK_OK && length <= 1022) {
      out.file[pair].assign(body, body + length);
    }
    hash_part(md, out.file_result[pair], out.file[pair].data(), out.file[pair].size());
    // Only a key the token shows is probed: a key pair with an empty file
    // has no objects, whatever key the card holds there.
    if (out.file[pair].empty()) continue;

    std::uint8_t input[kModulusBytes];
    probe_input(input);
    std::uint8_t output[2 * kModulusBytes] = {};  // room against a driver that writes more
    unsigned int output_length = 0;
    unsigned char result = library.public_decrypt_use_pk_file(pair, input, kModulusBytes, output,
                                                              &output_length, port);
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

}  // namespace p11
