// Signing with the card's key and verifying in software. The module builds
// the whole 128-byte block (PKCS#1 v1.5 type 1 with the DigestInfo where the
// module hashes, or the raw value) and the card applies its private key to
// it as it stands: a 128-byte input is not padded again by the card.
#include <cstring>

#include "pkcs11/card_status.h"
#include "pkcs11/entry_call.h"
#include "pkcs11/mechanisms.h"
#include "pkcs11/objects.h"

using namespace p11;

namespace {

constexpr std::size_t kPkcs1MaxData = kModulusBytes - 11;

int gcrypt_algorithm(Hash hash) { return hash == Hash::kSha1 ? GCRY_MD_SHA1 : GCRY_MD_SHA256; }

CK_RV start(Operation& op, CK_MECHANISM_PTR pMechanism) {
  if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
  if (op.active) return CKR_OPERATION_ACTIVE;
  const Mechanism* mechanism = find_mechanism(pMechanism->mechanism);
  if (mechanism == nullptr) return CKR_MECHANISM_INVALID;
  // None of the token's mechanisms takes a parameter.
  if (pMechanism->pParameter != nullptr || pMechanism->ulParameterLen != 0) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  return CKR_OK;
}

CK_RV begin(Operation& op, CK_MECHANISM_TYPE type) {
  const Mechanism* mechanism = find_mechanism(type);
  op = Operation{};
  op.mechanism = type;
  op.padding = mechanism->padding;
  op.hash = mechanism->hash;
  if (op.hash != Hash::kNone &&
      gcry_md_open(&op.digest, gcrypt_algorithm(op.hash), 0) != 0) {
    op = Operation{};
    return CKR_HOST_MEMORY;
  }
  op.active = true;
  return CKR_OK;
}

// A refused part ends the operation.
CK_RV feed(Operation& op, const std::uint8_t* data, CK_ULONG length) {
  if (length == 0) return CKR_OK;
  if (data == nullptr) {
    end_operation(op);
    return CKR_ARGUMENTS_BAD;
  }
  if (op.hash != Hash::kNone) {
    gcry_md_write(op.digest, data, length);
    return CKR_OK;
  }
  std::size_t limit = op.padding == Padding::kPkcs1Type1 ? kPkcs1MaxData : kModulusBytes;
  if (length > limit - op.data.size()) {
    end_operation(op);
    return CKR_DATA_LEN_RANGE;
  }
  op.data.insert(op.data.end(), data, data + length);
  return CKR_OK;
}

// The block to be signed (or that a signature must open to). False: a raw
// value not below the modulus.
bool block_of(Operation& op, const Slot& slot, std::uint8_t block[kModulusBytes]) {
  std::vector<std::uint8_t> message = op.data;
  if (op.hash != Hash::kNone) {
    message = digest_info_prefix(op.hash);
    const unsigned char* digest = gcry_md_read(op.digest, gcrypt_algorithm(op.hash));
    if (digest == nullptr) return false;
    message.insert(message.end(), digest, digest + digest_length(op.hash));
  }
  return build_block(op.padding, message.data(), message.size(), slot.certificate.modulus,
                     block);
}

// The card signs; the operation ends whatever happens.
CK_RV card_sign(Session& session, Slot& slot, CK_BYTE_PTR pSignature) {
  CK_SLOT_ID slot_id = session.slot;
  std::uint8_t block[kModulusBytes];
  bool ok = block_of(session.sign, slot, block);
  end_operation(session.sign);
  if (!ok) return CKR_DATA_INVALID;
  if (!slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
  // Room beyond the 128 bytes the library documents, against a driver that
  // writes more; its length is checked below.
  std::uint8_t signature[2 * kModulusBytes] = {};
  unsigned int length = 0;
  CK_RV rv = card_result_to_rv(
      module().library.sign_data(kSigningKey, block, kModulusBytes, signature, &length, slot.port),
      CardCall::kSign);
  if (rv != CKR_OK) return after_card_failure(slot_id, rv);
  if (length != kModulusBytes) return CKR_DEVICE_ERROR;
  std::memcpy(pSignature, signature, kModulusBytes);
  return CKR_OK;
}

// C_Sign and C_SignFinal, which is C_Sign with no last data. A bad argument
// ends the operation; a length question or a short buffer does not, so that
// the caller may ask again with room.
CK_RV sign_last(Session& session, Slot& slot, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  if (pulSignatureLen == nullptr || (pData == nullptr && ulDataLen > 0)) {
    end_operation(session.sign);
    return CKR_ARGUMENTS_BAD;
  }
  bool done = false;
  CK_RV rv = output_room(pSignature, pulSignatureLen, kModulusBytes, done);
  if (done) return rv;
  rv = feed(session.sign, pData, ulDataLen);
  if (rv != CKR_OK) return rv;
  rv = card_sign(session, slot, pSignature);
  if (rv == CKR_OK) *pulSignatureLen = kModulusBytes;
  return rv;
}

// C_Verify and C_VerifyFinal, likewise; the operation ends in every case.
CK_RV verify_last(Session& session, const Slot& slot, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                  CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  if (pSignature == nullptr || (pData == nullptr && ulDataLen > 0)) {
    end_operation(session.verify);
    return CKR_ARGUMENTS_BAD;
  }
  CK_RV rv = feed(session.verify, pData, ulDataLen);
  if (rv != CKR_OK) return rv;
  std::uint8_t block[kModulusBytes];
  bool ok = block_of(session.verify, slot, block);
  end_operation(session.verify);
  if (ulSignatureLen != kModulusBytes) return CKR_SIGNATURE_LEN_RANGE;
  if (!ok) return CKR_SIGNATURE_INVALID;
  return verify_block(pSignature, ulSignatureLen, slot.certificate.modulus,
                      slot.certificate.exponent, block)
             ? CKR_OK
             : CKR_SIGNATURE_INVALID;
}

}  // namespace

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  CK_RV rv = start(call.session->sign, pMechanism);
  if (rv != CKR_OK) return rv;
  const Slot& slot = *call.slot;
  bool have_key = slot.has_certificate && slot.certificate.has_card_key;
  if (hKey == kPrivateKeyHandle && have_key) {
    if (!slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
  } else if (hKey == kPublicKeyHandle && have_key) {
    return CKR_KEY_FUNCTION_NOT_PERMITTED;
  } else {
    return CKR_KEY_HANDLE_INVALID;
  }
  return begin(call.session->sign, pMechanism->mechanism);
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
             CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  SessionCall call(hSession, &Session::sign);
  if (call.rv != CKR_OK) return call.rv;
  return sign_last(*call.session, *call.slot, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  SessionCall call(hSession, &Session::sign);
  if (call.rv != CKR_OK) return call.rv;
  return feed(call.session->sign, pPart, ulPartLen);
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                  CK_ULONG_PTR pulSignatureLen) {
  SessionCall call(hSession, &Session::sign);
  if (call.rv != CKR_OK) return call.rv;
  return sign_last(*call.session, *call.slot, nullptr, 0, pSignature, pulSignatureLen);
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                   CK_OBJECT_HANDLE hKey) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  CK_RV rv = start(call.session->verify, pMechanism);
  if (rv != CKR_OK) return rv;
  if (hKey == kPrivateKeyHandle && object_visible(*call.slot, hKey)) {
    return CKR_KEY_FUNCTION_NOT_PERMITTED;
  }
  if (hKey != kPublicKeyHandle || !object_visible(*call.slot, hKey)) {
    return CKR_KEY_HANDLE_INVALID;
  }
  return begin(call.session->verify, pMechanism->mechanism);
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
               CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  SessionCall call(hSession, &Session::verify);
  if (call.rv != CKR_OK) return call.rv;
  return verify_last(*call.session, *call.slot, pData, ulDataLen, pSignature, ulSignatureLen);
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  SessionCall call(hSession, &Session::verify);
  if (call.rv != CKR_OK) return call.rv;
  return feed(call.session->verify, pPart, ulPartLen);
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  SessionCall call(hSession, &Session::verify);
  if (call.rv != CKR_OK) return call.rv;
  return verify_last(*call.session, *call.slot, nullptr, 0, pSignature, ulSignatureLen);
}

}  // extern "C"
