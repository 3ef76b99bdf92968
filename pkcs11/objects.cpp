/*
 * Answers attribute queries for a slot's objects from the key pairs already parsed into the slot,
 * without calling the card. object_attribute asks the attributes shared by all objects first, then
 * those of the certificate or of both keys, then those of one key kind; object_matches compares a
 * search template against the same answers. Visibility is a separate question: the attribute,
 * matching and size functions do not ask it, and they index the slot's pairs directly, so the pair
 * number must be in range.
 */
#include "pkcs11/objects.h"

#include <cstring>
#include <string>

#include "pkcs11/mechanisms.h"
#include "pkcs11/public_key_record.h"

namespace p11 {
namespace {


// Replaces out with the value's bytes in the machine's own order, as PKCS#11 callers read them.
// The width follows T, which is why put_ulong and put_bool exist: they fix it to CK_ULONG or
// CK_BBOOL whatever type the constant has.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  out.resize(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
}

void put_ulong(std::vector<std::uint8_t>& out, CK_ULONG value) { put(out, value); }
void put_bool(std::vector<std::uint8_t>& out, bool value) {
  put(out, static_cast<CK_BBOOL>(value ? CK_TRUE : CK_FALSE));
}

// Attributes every object has. CKA_ID is the card key's number, the label
// "key-" and that number.
bool common(ObjectRef ref, CK_ATTRIBUTE_TYPE type, std::vector<std::uint8_t>& out) {
  ObjectKind object = ref.kind;
  switch (type) {
    case CKA_CLASS:
      put_ulong(out, object == ObjectKind::kCertificate  ? CKO_CERTIFICATE
                     : object == ObjectKind::kPublicKey ? CKO_PUBLIC_KEY
                                                        : CKO_PRIVATE_KEY);
      return true;
    case CKA_TOKEN: put_bool(out, true); return true;
    case CKA_PRIVATE: put_bool(out, object == ObjectKind::kPrivateKey); return true;
    case CKA_MODIFIABLE: put_bool(out, false); return true;
    case CKA_COPYABLE: put_bool(out, false); return true;
    case CKA_DESTROYABLE: put_bool(out, object == ObjectKind::kCertificate); return true;
    case CKA_LABEL: {
      // Pair 1 gets the label "key-1" and, below, a CKA_ID of the single byte 0x01. The
      // certificate and both keys of a pair share the two values, so an application can find one
      // from the other.
      std::string label = "key-" + std::to_string(ref.pair);
      out.assign(label.begin(), label.end());
      return true;
    }
    case CKA_ID: out.assign(1, static_cast<std::uint8_t>(ref.pair)); return true;
    default: return false;
  }
}

Attribute certificate(const KeyPair& pair, CK_ATTRIBUTE_TYPE type,
                      std::vector<std::uint8_t>& out) {
  const CardCertificate& c = pair.certificate;
  switch (type) {
    case CKA_CERTIFICATE_TYPE: put_ulong(out, CKC_X_509); break;
    case CKA_TRUSTED: put_bool(out, false); break;
    case CKA_CERTIFICATE_CATEGORY: put_ulong(out, 0); break;  // unspecified
    case CKA_SUBJECT: out = c.subject; break;
    case CKA_ISSUER: out = c.issuer; break;
    case CKA_SERIAL_NUMBER: out = c.serial; break;
    case CKA_VALUE: out = c.der; break;
    default: return Attribute::kAbsent;
  }
  return Attribute::kPresent;
}

// Attributes both keys have.
bool key(const KeyPair& pair, bool is_private, CK_ATTRIBUTE_TYPE type,
         std::vector<std::uint8_t>& out) {
  const CardCertificate& c = pair.certificate;
  switch (type) {
    case CKA_KEY_TYPE: put_ulong(out, CKK_RSA); return true;
    case CKA_SUBJECT: out = c.subject; return true;
    case CKA_START_DATE:
    // Present but empty, meaning that no date is set; a query succeeds with length 0.
    case CKA_END_DATE: out.clear(); return true;
    case CKA_DERIVE: put_bool(out, false); return true;
    case CKA_LOCAL: put_bool(out, true); return true;  // generated on the card
    case CKA_KEY_GEN_MECHANISM: put_ulong(out, CKM_RSA_PKCS_KEY_PAIR_GEN); return true;
    case CKA_MODULUS: out = c.modulus; return true;
    case CKA_MODULUS_BITS: put_ulong(out, kModulusBytes * 8); return true;
    case CKA_PUBLIC_EXPONENT: out = c.exponent; return true;
    case CKA_ALLOWED_MECHANISMS:
      // An array of mechanism types without padding or count, in the order of kMechanisms: 13 rows
      // take 104 bytes where CK_MECHANISM_TYPE has 8. Key pair generation and the digests are not
      // in that table and so are not listed.
      out.resize(kMechanismCount * sizeof(CK_MECHANISM_TYPE));
      for (std::size_t i = 0; i < kMechanismCount; ++i) {
        CK_MECHANISM_TYPE t = kMechanisms[i].type;
        std::memcpy(out.data() + i * sizeof t, &t, sizeof t);
      }
      return true;
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY_RECOVER: put_bool(out, false); return true;
    // The two keys of a pair split the work: the private key signs and the public key verifies, so
    // exactly one of CKA_SIGN and CKA_VERIFY is true on each.
    case CKA_SIGN: put_bool(out, is_private); return true;
    case CKA_VERIFY: put_bool(out, !is_private); return true;
    default: return false;
  }
}

Attribute private_key(CK_ATTRIBUTE_TYPE type, std::vector<std::uint8_t>& out) {
  switch (type) {
    case CKA_SENSITIVE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_NEVER_EXTRACTABLE: put_bool(out, true); break;
    case CKA_EXTRACTABLE:
    case CKA_WRAP_WITH_TRUSTED:
    case CKA_ALWAYS_AUTHENTICATE: put_bool(out, false); break;
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    // Distinct from kAbsent, so that the caller can tell a value that exists but is withheld from
    // one the object does not have.
    case CKA_COEFFICIENT: return Attribute::kSensitive;  // never leaves the card
    default: return Attribute::kAbsent;
  }
  return Attribute::kPresent;
}

}  // namespace

bool object_visible(const Slot& slot, ObjectRef object) {
  // The range check comes before the pair is used as an index.
  if (!slot.present || object.pair >= kKeyPairs) return false;
  const KeyPair& pair = slot.pairs[object.pair];
  switch (object.kind) {
    case ObjectKind::kCertificate: return pair.has_certificate;
    case ObjectKind::kPublicKey: return pair.certificate.has_card_key;
    // The private key appears only after login and vanishes again when drop_token or
    // reset_card_session clears logged_in. A certificate depends on has_certificate alone,
    // whatever has_card_key says.
    case ObjectKind::kPrivateKey: return pair.certificate.has_card_key && slot.logged_in;
    case ObjectKind::kNone: break;
  }
  return false;
}

Attribute object_attribute(const Slot& slot, ObjectRef object, CK_ATTRIBUTE_TYPE type,
                           std::vector<std::uint8_t>& value) {
  // A result of kAbsent or kSensitive leaves the value empty, not holding the previous query's
  // bytes.
  value.clear();
  const KeyPair& pair = slot.pairs[object.pair];
  // Asked before the kind is looked at, so these types get their answer here for certificates and
  // keys alike.
  if (common(object, type, value)) return Attribute::kPresent;
  if (object.kind == ObjectKind::kCertificate) return certificate(pair, type, value);
  bool is_private = object.kind == ObjectKind::kPrivateKey;
  if (key(pair, is_private, type, value)) return Attribute::kPresent;
  if (is_private) return private_key(type, value);
  // Reached by public keys only; a certificate has answered CKA_TRUSTED already, and for a private
  // key it is absent.
  if (type == CKA_TRUSTED) {
    put_bool(value, false);
    return Attribute::kPresent;
  }
  return Attribute::kAbsent;
}

bool object_matches(const Slot& slot, ObjectRef object, const CK_ATTRIBUTE* wanted,
                    CK_ULONG count) {
  std::vector<std::uint8_t> value;
  // Every wanted attribute must match, so a count of 0 matches any object. A template of just
  // CKA_ID 0x01 matches the certificate and both keys of pair 1.
  for (CK_ULONG i = 0; i < count; ++i) {
    // A sensitive attribute counts as a mismatch, so a search cannot be used to test guesses at a
    // private value.
    if (object_attribute(slot, object, wanted[i].type, value) != Attribute::kPresent) return false;
    // Comparing lengths first keeps the memcmp below within the caller's ulValueLen bytes.
    if (value.size() != wanted[i].ulValueLen) return false;
    // An empty value has matched by its length alone, and pValue, which may then be null, is not
    // touched.
    if (!value.empty() && std::memcmp(value.data(), wanted[i].pValue, value.size()) != 0) {
      return false;
    }
  }
  return true;
}

CK_ULONG object_size(const Slot& slot, ObjectRef object) {
  const KeyPair& pair = slot.pairs[object.pair];
  switch (object.kind) {
    case ObjectKind::kCertificate: return pair.certificate.der.size();
    // The size of the record built from the modulus, not of the modulus itself.
    case ObjectKind::kPublicKey: return public_key_record(pair.certificate.modulus).size();
    case ObjectKind::kPrivateKey:
    case ObjectKind::kNone: break;
  }
  // A private key has no size to report, as its values stay on the card.
  return CK_UNAVAILABLE_INFORMATION;
}

}  // namespace p11
