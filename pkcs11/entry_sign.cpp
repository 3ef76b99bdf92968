// Signing with the card's key and verifying in software. The module builds
// the whole 128-byte block (PKCS#1 v1.5 type 1 with the DigestInfo where the
// module hashes, EMSA-PSS, or the raw value) and the card applies its
// private key to it as it stands: a 128-byte input is not padded again by
// the card. Single-part mechanisms (CKM_RSA_PKCS, CKM_RSA_X_509,
// CKM_RSA_PKCS_PSS) take C_Sign or C_Verify only; the others also take
// parts, and a multi-part operation ends only with its final call.
#include <cstring>

#include "pkcs11/card_status.h"
#include "pkcs11/entry_call.h"
#include "pkcs11/mechanisms.h"
#include "pkcs11/objects.h"

using namespace p11;

namespace {

constexpr std::size_t kPkcs1MaxData = kModulusBytes - 11;

CK_RV start(Operation& op, CK_MECHANISM_PTR pMechanism, PssParameters& pss) {
  if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
  if (op.active) return CKR_OPERATION_ACTIVE;
  const Mechanism* mechanism = find_mechanism(pMechanism->mechanism);
  if (mechanism == nullptr) return CKR_MECHANISM_INVALID;
  return check_mechanism_parameter(*mechanism, pMechanism->pParameter,
                                   pMechanism->ulParameterLen, pss);
}

CK_RV begin(Operation& op, CK_MECHANISM_TYPE type, const PssParameters& pss) {
  const Mechanism* mechanism = find_mechanism(type);
  op = Operation{};
  op.mechanism = type;
  op.padding = mechanism->padding;
  op.hash = mechanism->hash;
  op.multi_part = mechanism->multi_part;
  op.pss = pss;
  if (op.hash != Hash::kNone && gcry_md_open(&op.digest, gcrypt_algorithm(op.hash), 0) != 0) {
    op = Operation{};
    return CKR_HOST_MEMORY;
  }
  op.active = true;
  return CKR_OK;
}

// The most data a mechanism that does not hash takes.
std::size_t data_limit(const Operation& op) {
  switch (op.padding) {
    case Padding::kPkcs1Type1: return kPkcs1MaxData;
    case Padding::kRaw: return kModulusBytes;
    case Padding::kPss: return digest_length(op.pss.hash);
  }
  return 0;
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
  if (length > data_limit(op) - op.data.size()) {
    end_operation(op);
    return CKR_DATA_LEN_RANGE;
  }
  op.data.insert(op.data.end(), data, data + length);
  return CKR_OK;
}

// C_SignUpdate and C_VerifyUpdate.
CK_RV update(Operation& op, const std::uint8_t* data, CK_ULONG length) {
  if (!op.multi_part) {
    end_operation(op);
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  op.updated = true;
  return feed(op, data, length);
}

// Whether a final call (C_SignFinal, C_VerifyFinal) or a one-call
// operation (C_Sign, C_Verify) may finish the operation. A final call on a
// single-part mechanism ends it; a one call after parts leaves it for its
// final call.
CK_RV may_finish(Operation& op, bool final_call) {
  if (final_call && !op.multi_part) {
    end_operation(op);
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  if (!final_call && op.updated) return CKR_OPERATION_ACTIVE;
  return CKR_OK;
}

// What the padding carries: the DigestInfo of the module's hash, the hash
// itself for PSS, or the caller's data.
CK_RV message_of(Operation& op, std::vector<std::uint8_t>& message) {
  if (op.hash == Hash::kNone) {
    message = op.data;
    if (op.padding == Padding::kPss && message.size() != digest_length(op.pss.hash)) {
      return CKR_DATA_LEN_RANGE;
    }
    return CKR_OK;
  }
  message.clear();
  if (op.padding == Padding::kPkcs1Type1) message = digest_info_prefix(op.hash);
  const unsigned char* digest = gcry_md_read(op.digest, gcrypt_algorithm(op.hash));
  if (digest == nullptr) return CKR_GENERAL_ERROR;
  message.insert(message.end(), digest, digest + digest_length(op.hash));
  return CKR_OK;
}

// The block to be signed. CKR_DATA_INVALID: a raw value not below the modulus.
CK_RV block_of(Operation& op, const Slot& slot, std::uint8_t block[kModulusBytes]) {
  std::vector<std::uint8_t> message;
  CK_RV rv = message_of(op, message);
  if (rv != CKR_OK) return rv;
  bool ok = op.padding == Padding::kPss
                ? build_pss_block(op.pss, message.data(), message.size(), block)
                : build_block(op.padding, message.data(), message.size(),
                              slot.pairs[op.pair].certificate.modulus, block);
  return ok ? CKR_OK : CKR_DATA_INVALID;
}

// The card signs; the operation ends whatever happens. The card must be the
// one the session was opened on.
CK_RV card_sign(Session& session, Slot& slot, CK_SLOT_ID slot_id, CK_BYTE_PTR pSignature) {
  std::uint8_t block[kModulusBytes];
  CK_RV rv = block_of(session.sign, slot, block);
  unsigned key = session.sign.pair;
  end_operation(session.sign);
  if (rv != CKR_OK) return rv;
  if (!slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
  rv = check_same_card(slot_id);
  if (rv != CKR_OK) return rv;
  // Room beyond the 128 bytes the library documents, against a driver that
  // writes more; its length is checked below.
  std::uint8_t signature[2 * kModulusBytes] = {};
  unsigned int length = 0;
  rv = card_result_to_rv(
      module().library.sign_data(key, block, kModulusBytes, signature, &length, slot.port),
      CardCall::kSign, slot.tries_left != nullptr);
  std::memset(block, 0, sizeof block);
  if (rv == CKR_USER_NOT_LOGGED_IN) {
    // The card forgot the PIN: another card now, or the same one reset.
    if (check_same_card(slot_id) != CKR_OK) return CKR_DEVICE_REMOVED;
    slot.logged_in = false;
    return rv;
  }
  if (rv != CKR_OK) return after_card_failure(slot_id, rv);
  if (length != kModulusBytes) return CKR_DEVICE_ERROR;
  std::memcpy(pSignature, signature, kModulusBytes);
  return CKR_OK;
}

// C_Sign and C_SignFinal, which is C_Sign with no last data. A bad argument
// ends the operation; a length question or a short buffer does not, so that
// the caller may ask again with room.
CK_RV sign_last(SessionCall& call, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG_PTR pulSignatureLen, bool final_call) {
  Session& session = *call.session;
  CK_RV rv = may_finish(session.sign, final_call);
  if (rv != CKR_OK) return rv;
  if (pulSignatureLen == nullptr || (pData == nullptr && ulDataLen > 0)) {
    end_operation(session.sign);
    return CKR_ARGUMENTS_BAD;
  }
  bool done = false;
  rv = output_room(pSignature, pulSignatureLen, kModulusBytes, done);
  if (done) return rv;
  rv = feed(session.sign, pData, ulDataLen);
  if (rv != CKR_OK) return rv;
  rv = card_sign(session, *call.slot, call.slot_id, pSignature);
  if (rv == CKR_OK) *pulSignatureLen = kModulusBytes;
  return rv;
}

// signature^e mod n opens to what the operation expects.
CK_RV check_signature(Operation& op, const Slot& slot, const std::uint8_t* signature) {
  std::uint8_t recovered[kModulusBytes];
  const CardCertificate& key = slot.pairs[op.pair].certificate;
  if (!recover_block(signature, kModulusBytes, key.modulus, key.exponent, recovered)) {
    return CKR_SIGNATURE_INVALID;
  }
  if (op.padding == Padding::kPss) {
    std::vector<std::uint8_t> message;
    CK_RV rv = message_of(op, message);
    if (rv != CKR_OK) return rv;
    return check_pss_block(op.pss, message.data(), message.size(), recovered)
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
  }
  std::uint8_t block[kModulusBytes];
  CK_RV rv = block_of(op, slot, block);
  if (rv == CKR_DATA_INVALID) return CKR_SIGNATURE_INVALID;
  if (rv != CKR_OK) return rv;
  return std::memcmp(recovered, block, kModulusBytes) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

// C_Verify and C_VerifyFinal, likewise; the operation ends in every case
// but a one call after parts.
CK_RV verify_last(Session& session, const Slot& slot, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                  CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, bool final_call) {
  CK_RV rv = may_finish(session.verify, final_call);
  if (rv != CKR_OK) return rv;
  if (pSignature == nullptr || (pData == nullptr && ulDataLen > 0)) {
    end_operation(session.verify);
    return CKR_ARGUMENTS_BAD;
  }
  rv = feed(session.verify, pData, ulDataLen);
  if (rv != CKR_OK) return rv;
  if (ulSignatureLen != kModulusBytes) {
    end_operation(session.verify);
    return CKR_SIGNATURE_LEN_RANGE;
  }
  rv = check_signature(session.verify, slot, pSignature);
  end_operation(session.verify);
  return rv;
}

}  // namespace

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  PssParameters pss;
  CK_RV rv = start(call.session->sign, pMechanism, pss);
  if (rv != CKR_OK) return rv;
  const Slot& slot = *call.slot;
  ObjectRef key = object_of(slot, hKey);
  bool have_key = key.kind != ObjectKind::kNone && slot.pairs[key.pair].certificate.has_card_key;
  if (key.kind == ObjectKind::kPrivateKey && have_key) {
    if (!slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
  } else if (key.kind == ObjectKind::kPublicKey && have_key) {
    return CKR_KEY_FUNCTION_NOT_PERMITTED;
  } else {
    return CKR_KEY_HANDLE_INVALID;
  }
  rv = begin(call.session->sign, pMechanism->mechanism, pss);
  call.session->sign.pair = key.pair;
  return rv;
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
             CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  SessionCall call(hSession, &Session::sign);
  if (call.rv != CKR_OK) return call.rv;
  return sign_last(call, pData, ulDataLen, pSignature, pulSignatureLen, false);
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  SessionCall call(hSession, &Session::sign);
  if (call.rv != CKR_OK) return call.rv;
  return update(call.session->sign, pPart, ulPartLen);
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                  CK_ULONG_PTR pulSignatureLen) {
  SessionCall call(hSession, &Session::sign);
  if (call.rv != CKR_OK) return call.rv;
  return sign_last(call, nullptr, 0, pSignature, pulSignatureLen, true);
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                   CK_OBJECT_HANDLE hKey) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  PssParameters pss;
  CK_RV rv = start(call.session->verify, pMechanism, pss);
  if (rv != CKR_OK) return rv;
  ObjectRef key = object_of(*call.slot, hKey);
  if (key.kind == ObjectKind::kPrivateKey && object_visible(*call.slot, key)) {
    return CKR_KEY_FUNCTION_NOT_PERMITTED;
  }
  if (key.kind != ObjectKind::kPublicKey || !object_visible(*call.slot, key)) {
    return CKR_KEY_HANDLE_INVALID;
  }
  rv = begin(call.session->verify, pMechanism->mechanism, pss);
  call.session->verify.pair = key.pair;
  return rv;
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
               CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  SessionCall call(hSession, &Session::verify);
  if (call.rv != CKR_OK) return call.rv;
  return verify_last(*call.session, *call.slot, pData, ulDataLen, pSignature, ulSignatureLen,
                     false);
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  SessionCall call(hSession, &Session::verify);
  if (call.rv != CKR_OK) return call.rv;
  return update(call.session->verify, pPart, ulPartLen);
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  SessionCall call(hSession, &Session::verify);
  if (call.rv != CKR_OK) return call.rv;
  return verify_last(*call.session, *call.slot, nullptr, 0, pSignature, ulSignatureLen, true);
}

}  // extern "C"
