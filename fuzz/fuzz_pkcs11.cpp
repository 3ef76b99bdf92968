// libFuzzer target: what the PKCS#11 module parses from outside itself.
// The first byte picks the input's kind, the rest is the input:
//   0  a certificate file's body as read from a card (two bytes of length,
//      big-endian, then a certificate's DER or a public key alone), then
//      every attribute of the three objects made from it, and the input's
//      tail as a search template matched against them as C_FindObjectsInit
//      does;
//   1  the configuration file's text;
//   2  a mechanism and its parameter as C_SignInit takes them, then a PSS
//      block checked and built with what was accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pkcs11/config.h"
#include "pkcs11/mechanisms.h"
#include "pkcs11/objects.h"
#include "pkcs11/public_key_record.h"

namespace {

using namespace p11;

constexpr ObjectKind kObjects[] = {ObjectKind::kCertificate, ObjectKind::kPublicKey,
                                   ObjectKind::kPrivateKey};

// Attribute types worth asking for: all the module answers, and two it does not.
constexpr CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_ID, CKA_VALUE, CKA_SUBJECT, CKA_ISSUER,
    CKA_SERIAL_NUMBER, CKA_CERTIFICATE_TYPE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_MODULUS_BITS,
    CKA_ALLOWED_MECHANISMS, CKA_SIGN, CKA_VERIFY, CKA_SENSITIVE, CKA_PRIVATE_EXPONENT,
    CKA_VALUE_LEN, 0xFFFFFFFFul};

void certificate_input(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // The card file holds at most 1,022 bytes; the tail is the template.
  std::size_t der_size = (static_cast<std::size_t>(data[0]) << 8) | data[1];
  data += 2;
  size -= 2;
  if (der_size > size) der_size = size;
  if (der_size > 1022) return;
  Slot slot;
  slot.present = true;
  slot.logged_in = true;
  slot.first_handle = 1;
  KeyPair& pair = slot.pairs[kKeyPairs - 1];
  std::vector<std::uint8_t> body(data, data + der_size);
  if (!parse_public_key_record(body, pair.certificate)) {
    if (!parse_certificate(data, der_size, pair.certificate)) return;
    pair.has_certificate = true;
  }
  std::vector<std::uint8_t> value;
  for (ObjectKind kind : kObjects) {
    ObjectRef object{kind, kKeyPairs - 1};
    if (!object_visible(slot, object)) continue;
    object_size(slot, object);
    for (CK_ATTRIBUTE_TYPE type : kTypes) object_attribute(slot, object, type, value);
    // Template: (type index, length, bytes) triples, as a caller hands it.
    std::vector<CK_ATTRIBUTE> wanted;
    const std::uint8_t* p = data + der_size;
    std::size_t left = size - der_size;
    while (left >= 2) {
      CK_ATTRIBUTE_TYPE type = kTypes[p[0] % (sizeof kTypes / sizeof kTypes[0])];
      std::size_t length = p[1] < left - 2 ? p[1] : left - 2;
      wanted.push_back({type, const_cast<std::uint8_t*>(p + 2), length});
      p += 2 + length;
      left -= 2 + length;
    }
    object_matches(slot, object, wanted.data(), wanted.size());
  }
}

void mechanism_input(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const Mechanism& mechanism = kMechanisms[data[0] % kMechanismCount];
  std::vector<std::uint8_t> parameter(data + 1, data + size);
  CK_RSA_PKCS_PSS_PARAMS aligned{};
  const void* given = parameter.empty() ? nullptr : parameter.data();
  if (parameter.size() == sizeof aligned) {
    std::memcpy(&aligned, parameter.data(), sizeof aligned);
    given = &aligned;
  }
  PssParameters pss;
  if (check_mechanism_parameter(mechanism, given, parameter.size(), pss) != CKR_OK) return;
  if (mechanism.padding != Padding::kPss) return;
  // An accepted parameter must work for a block of its hash's length.
  std::uint8_t digest[64] = {};
  std::uint8_t block[kModulusBytes] = {};
  std::size_t h = digest_length(pss.hash);
  for (std::size_t i = 0; i < kModulusBytes && i < parameter.size(); ++i) block[i] = parameter[i];
  check_pss_block(pss, digest, h, block);
  if (!build_pss_block(pss, digest, h, block) || !check_pss_block(pss, digest, h, block)) {
    __builtin_trap();  // what the module builds, it must accept
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = (init_crypto_library(), true);
  (void)ready;
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: certificate_input(data + 1, size - 1); break;
    case 1: {
      std::vector<unsigned> ports;
      parse_slot_ports(std::string(reinterpret_cast<const char*>(data + 1), size - 1), ports);
      if (ports.size() > kMaxSlots) __builtin_trap();
      break;
    }
    default: mechanism_input(data + 1, size - 1); break;
  }
  return 0;
}
