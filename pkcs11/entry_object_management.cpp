// Changing what the card holds: a key pair generated on a card key
// (C_GenerateKeyPair), a certificate written into the certificate file of
// its key (C_CreateObject) and destroyed (C_DestroyObject); and the object
// calls that change nothing (C_GetObjectSize, C_CopyObject,
// C_SetAttributeValue). Changes need a read-write session and the PIN
// verified; the template is checked in full before the card is touched, so
// a refused call leaves the card as it was.
#include <cstring>

#include "pkcs11/card_status.h"
#include "pkcs11/entry_call.h"
#include "pkcs11/mechanisms.h"
#include "pkcs11/objects.h"
#include "pkcs11/public_key_record.h"
#include "pkcs11/template_rules.h"

using namespace p11;

namespace {

constexpr CK_ULONG kModulusBits = kModulusBytes * 8;

// The attributes of a generated key pair. Uses (CKA_SIGN, CKA_DECRYPT, ...)
// are accepted and left as the card's keys are: they sign and verify.
// Labels and subjects are accepted and not stored: the card has no room
// for them, and a key's label is "key-" and its number.
constexpr AttributeRule kPublicKeyRules[] = {
    {CKA_CLASS, ValueForm::kUlong, CKO_PUBLIC_KEY, CKR_TEMPLATE_INCONSISTENT, false},
    {CKA_KEY_TYPE, ValueForm::kUlong, CKK_RSA, CKR_TEMPLATE_INCONSISTENT, false},
    {CKA_MODULUS_BITS, ValueForm::kUlong, kModulusBits, CKR_ATTRIBUTE_VALUE_INVALID, true},
    {CKA_PUBLIC_EXPONENT, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_TOKEN, ValueForm::kBool, CK_TRUE, CKR_TEMPLATE_INCONSISTENT, false},
    {CKA_PRIVATE, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_MODIFIABLE, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_ID, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_LABEL, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_SUBJECT, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_ENCRYPT, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_VERIFY, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_VERIFY_RECOVER, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_WRAP, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_DERIVE, ValueForm::kBool, kAnyValue, CKR_OK, false},
};
constexpr AttributeRule kPrivateKeyRules[] = {
    {CKA_CLASS, ValueForm::kUlong, CKO_PRIVATE_KEY, CKR_TEMPLATE_INCONSISTENT, false},
    {CKA_KEY_TYPE, ValueForm::kUlong, CKK_RSA, CKR_TEMPLATE_INCONSISTENT, false},
    {CKA_TOKEN, ValueForm::kBool, CK_TRUE, CKR_TEMPLATE_INCONSISTENT, false},
    {CKA_PRIVATE, ValueForm::kBool, CK_TRUE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_SENSITIVE, ValueForm::kBool, CK_TRUE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_EXTRACTABLE, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_ALWAYS_AUTHENTICATE, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_MODIFIABLE, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_ID, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_LABEL, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_SUBJECT, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_SIGN, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_SIGN_RECOVER, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_DECRYPT, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_UNWRAP, ValueForm::kBool, kAnyValue, CKR_OK, false},
    {CKA_DERIVE, ValueForm::kBool, kAnyValue, CKR_OK, false},
};
// A certificate: X.509 only, kept on the card (no session objects), never
// private; the names and serial number, where given, must be the
// certificate's own.
constexpr AttributeRule kCertificateRules[] = {
    {CKA_CLASS, ValueForm::kUlong, CKO_CERTIFICATE, CKR_ATTRIBUTE_VALUE_INVALID, true},
    {CKA_CERTIFICATE_TYPE, ValueForm::kUlong, CKC_X_509, CKR_ATTRIBUTE_VALUE_INVALID, true},
    {CKA_VALUE, ValueForm::kBytes, 0, CKR_OK, true},
    {CKA_TOKEN, ValueForm::kBool, CK_TRUE, CKR_TEMPLATE_INCONSISTENT, false},
    {CKA_PRIVATE, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_TRUSTED, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_MODIFIABLE, ValueForm::kBool, CK_FALSE, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_CERTIFICATE_CATEGORY, ValueForm::kUlong, 0, CKR_ATTRIBUTE_VALUE_INVALID, false},
    {CKA_ID, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_LABEL, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_SUBJECT, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_ISSUER, ValueForm::kBytes, 0, CKR_OK, false},
    {CKA_SERIAL_NUMBER, ValueForm::kBytes, 0, CKR_OK, false},
};

template <std::size_t N>
CK_RV check(const CK_ATTRIBUTE* attributes, CK_ULONG count, const AttributeRule (&rules)[N],
            FoundAttributes& found) {
  return check_template(attributes, count, rules, N, found);
}

template <std::size_t N>
const CK_ATTRIBUTE* given(const FoundAttributes& found, const AttributeRule (&rules)[N],
                          CK_ATTRIBUTE_TYPE type) {
  return attribute_of(found, rules, N, type);
}

bool same_bytes(const CK_ATTRIBUTE& a, const std::vector<std::uint8_t>& value) {
  return a.ulValueLen == value.size() &&
         (value.empty() || std::memcmp(a.pValue, value.data(), value.size()) == 0);
}

// CKA_ID names a card key: one byte, 0 to kKeyPairs - 1.
CK_RV key_number(const CK_ATTRIBUTE* id, unsigned& pair) {
  if (id == nullptr) return CKR_OK;
  if (id->ulValueLen != 1 || *static_cast<const std::uint8_t*>(id->pValue) >= kKeyPairs) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  pair = *static_cast<const std::uint8_t*>(id->pValue);
  return CKR_OK;
}

// 65537, with any leading zero bytes: the card's only exponent.
bool is_card_exponent(const CK_ATTRIBUTE& e) {
  const auto* bytes = static_cast<const std::uint8_t*>(e.pValue);
  std::size_t i = 0;
  while (i < e.ulValueLen && bytes[i] == 0) ++i;
  return e.ulValueLen - i == 3 && bytes[i] == 0x01 && bytes[i + 1] == 0x00 && bytes[i + 2] == 0x01;
}

// Every change: a read-write session, the PIN verified, the same card.
CK_RV may_change(const SessionCall& call) {
  if ((call.session->flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY;
  if (!call.slot->logged_in) return CKR_USER_NOT_LOGGED_IN;
  return CKR_OK;
}

// Writes a pair's certificate file and takes the card's new contents.
CK_RV write_file(const SessionCall& call, unsigned pair, const std::vector<std::uint8_t>& body) {
  Slot& slot = *call.slot;
  unsigned char result = module().library.write_cer(
      certificate_file(pair), static_cast<unsigned>(body.size()), body.data(), slot.port);
  CK_RV rv = card_result_to_rv(result, CardCall::kWrite, slot.tries_left != nullptr);
  if (rv != CKR_OK) return after_card_failure(call.slot_id, rv);
  return reload_after_own_change(call.slot_id);
}

// A key pair whose certificate file is there and empty.
bool free_pair(const CardContents& contents, unsigned& pair) {
  for (unsigned p = 0; p < kKeyPairs; ++p) {
    bool empty = contents.file_result[p] == VK_PORT_NOT_OPEN ||
                 (contents.file_result[p] == VK_OK && contents.file[p].empty());
    if (empty) {
      pair = p;
      return true;
    }
  }
  return false;
}

// The key pair whose public key is the certificate's.
bool pair_of_key(const Slot& slot, const CardCertificate& certificate, unsigned& pair) {
  for (unsigned p = 0; p < kKeyPairs; ++p) {
    const CardCertificate& key = slot.pairs[p].certificate;
    if (key.has_card_key && key.modulus == certificate.modulus) {
      pair = p;
      return true;
    }
  }
  return false;
}

CK_RV create_certificate(const SessionCall& call, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                         CK_OBJECT_HANDLE_PTR phObject) {
  FoundAttributes found;
  CK_RV rv = check(pTemplate, ulCount, kCertificateRules, found);
  if (rv != CKR_OK) return rv;
  const CK_ATTRIBUTE& value = *given(found, kCertificateRules, CKA_VALUE);
  // The library stores at most 1022 bytes in a certificate file.
  if (value.ulValueLen > 1022) return CKR_DEVICE_MEMORY;
  CardCertificate certificate;
  const auto* der = static_cast<const std::uint8_t*>(value.pValue);
  if (value.ulValueLen == 0 || !parse_certificate(der, value.ulValueLen, certificate)) {
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  const CK_ATTRIBUTE* subject = given(found, kCertificateRules, CKA_SUBJECT);
  const CK_ATTRIBUTE* issuer = given(found, kCertificateRules, CKA_ISSUER);
  const CK_ATTRIBUTE* serial = given(found, kCertificateRules, CKA_SERIAL_NUMBER);
  if ((subject != nullptr && !same_bytes(*subject, certificate.subject)) ||
      (issuer != nullptr && !same_bytes(*issuer, certificate.issuer)) ||
      (serial != nullptr && !same_bytes(*serial, certificate.serial))) {
    return CKR_TEMPLATE_INCONSISTENT;
  }
  // The certificate goes with a card key, the one CKA_ID names or else the
  // one with its public key; it must be that key's certificate.
  const Slot& slot = *call.slot;
  const CK_ATTRIBUTE* id = given(found, kCertificateRules, CKA_ID);
  unsigned pair = 0;
  rv = key_number(id, pair);
  if (rv != CKR_OK) return rv;
  if (id == nullptr && !pair_of_key(slot, certificate, pair)) return CKR_TEMPLATE_INCONSISTENT;
  const CardCertificate& key = slot.pairs[pair].certificate;
  if (!certificate.has_card_key || !key.has_card_key || key.modulus != certificate.modulus) {
    return CKR_TEMPLATE_INCONSISTENT;
  }
  rv = check_same_card(call.slot_id);
  if (rv != CKR_OK) return rv;
  rv = write_file(call, pair, std::vector<std::uint8_t>(der, der + value.ulValueLen));
  if (rv != CKR_OK) return rv;
  *phObject = object_handle(*call.slot, ObjectRef{ObjectKind::kCertificate, pair});
  return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                        CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  if (pMechanism == nullptr || phPublicKey == nullptr || phPrivateKey == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  if (pMechanism->mechanism != kKeyPairMechanism) return CKR_MECHANISM_INVALID;
  if (pMechanism->pParameter != nullptr || pMechanism->ulParameterLen != 0) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  CK_RV rv = may_change(call);
  if (rv != CKR_OK) return rv;
  FoundAttributes public_found, private_found;
  rv = check(pPublicKeyTemplate, ulPublicKeyAttributeCount, kPublicKeyRules, public_found);
  if (rv != CKR_OK) return rv;
  rv = check(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, kPrivateKeyRules, private_found);
  if (rv != CKR_OK) return rv;
  const CK_ATTRIBUTE* exponent = given(public_found, kPublicKeyRules, CKA_PUBLIC_EXPONENT);
  if (exponent != nullptr && !is_card_exponent(*exponent)) return CKR_ATTRIBUTE_VALUE_INVALID;
  const CK_ATTRIBUTE* public_id = given(public_found, kPublicKeyRules, CKA_ID);
  const CK_ATTRIBUTE* private_id = given(private_found, kPrivateKeyRules, CKA_ID);
  unsigned pair = 0, other = 0;
  rv = key_number(public_id, pair);
  if (rv == CKR_OK) rv = key_number(private_id, other);
  if (rv != CKR_OK) return rv;
  if (public_id != nullptr && private_id != nullptr && pair != other) {
    return CKR_TEMPLATE_INCONSISTENT;
  }
  if (public_id == nullptr) pair = other;

  rv = check_same_card(call.slot_id);
  if (rv != CKR_OK) return rv;
  Slot& slot = *call.slot;
  CardContents contents;
  if (!read_card_contents(slot.port, contents))
    return after_card_failure(call.slot_id, CKR_DEVICE_REMOVED);
  // Without a key number: the first pair with an empty certificate file.
  if (public_id == nullptr && private_id == nullptr && !free_pair(contents, pair)) {
    return CKR_DEVICE_MEMORY;
  }
  // The pair's certificate file must be there to take the public key;
  // otherwise the card is left as it is.
  unsigned char file = contents.file_result[pair];
  if (file != VK_OK && file != VK_PORT_NOT_OPEN) {
    return card_result_to_rv(file, CardCall::kWrite, slot.tries_left != nullptr);
  }
  std::vector<std::uint8_t> modulus(kModulusBytes);
  rv = card_result_to_rv(module().library.generate_rsa_key(pair, modulus.data(), slot.port),
                         CardCall::kWrite, slot.tries_left != nullptr);
  if (rv != CKR_OK) return after_card_failure(call.slot_id, rv);
  if ((modulus[0] & 0x80) == 0) return CKR_DEVICE_ERROR;  // not a 1024-bit key
  // The file keeps the public key until a certificate takes its place.
  rv = write_file(call, pair, public_key_record(modulus));
  if (rv != CKR_OK) return rv;
  *phPublicKey = object_handle(slot, ObjectRef{ObjectKind::kPublicKey, pair});
  *phPrivateKey = object_handle(slot, ObjectRef{ObjectKind::kPrivateKey, pair});
  return CKR_OK;
}

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  if ((pTemplate == nullptr && ulCount > 0) || phObject == nullptr) return CKR_ARGUMENTS_BAD;
  CK_RV rv = may_change(call);
  if (rv != CKR_OK) return rv;
  return create_certificate(call, pTemplate, ulCount, phObject);
}

// A certificate is destroyed; its key stays, the file then holding the
// public key alone. The card's keys cannot be removed through the library.
CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  const Slot& slot = *call.slot;
  ObjectRef object = object_of(slot, hObject);
  if (!object_visible(slot, object)) return CKR_OBJECT_HANDLE_INVALID;
  CK_RV rv = may_change(call);
  if (rv != CKR_OK) return rv;
  if (object.kind != ObjectKind::kCertificate) return CKR_ACTION_PROHIBITED;
  rv = check_same_card(call.slot_id);
  if (rv != CKR_OK) return rv;
  const CardCertificate& certificate = call.slot->pairs[object.pair].certificate;
  std::vector<std::uint8_t> body;
  if (certificate.has_card_key) body = public_key_record(certificate.modulus);
  return write_file(call, object.pair, body);
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  ObjectRef object = object_of(*call.slot, hObject);
  if (!object_visible(*call.slot, object)) return CKR_OBJECT_HANDLE_INVALID;
  if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
  *pulSize = object_size(*call.slot, object);
  return CKR_OK;
}

// The card's objects are not copied or changed in place (CKA_COPYABLE and
// CKA_MODIFIABLE are false).
CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                   CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  if ((pTemplate == nullptr && ulCount > 0) || phNewObject == nullptr) return CKR_ARGUMENTS_BAD;
  if (!object_visible(*call.slot, object_of(*call.slot, hObject))) {
    return CKR_OBJECT_HANDLE_INVALID;
  }
  return CKR_ACTION_PROHIBITED;
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  if (pTemplate == nullptr && ulCount > 0) return CKR_ARGUMENTS_BAD;
  if (!object_visible(*call.slot, object_of(*call.slot, hObject))) {
    return CKR_OBJECT_HANDLE_INVALID;
  }
  return CKR_ACTION_PROHIBITED;
}

}  // extern "C"
