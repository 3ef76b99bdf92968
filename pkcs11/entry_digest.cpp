// Digests, computed by the module with libgcrypt: single-part (C_Digest)
// and multi-part (C_DigestUpdate, C_DigestFinal). As for signatures, a
// length question or a short buffer leaves the operation for another try;
// any other failure ends it, and C_Digest may not end a multi-part one.
#include <cstring>

#include "pkcs11/entry_call.h"
#include "pkcs11/mechanisms.h"

using namespace p11;

namespace {

// Needs a non-null pulDigestLen, which both callers check. The room is settled before
// gcry_md_read, because that call finalises the hash.
CK_RV finish(DigestState& digest, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  bool done = false;
  CK_RV rv = output_room(pDigest, pulDigestLen, digest.length, done);
  if (done) return rv;
  const unsigned char* value = gcry_md_read(digest.handle, digest.algorithm);
  if (value == nullptr) {
    digest.end();
    return CKR_GENERAL_ERROR;
  }
  // `value` points into the handle's own memory, and end() closes the handle and zeroes length, so
  // both are used before it.
  std::memcpy(pDigest, value, digest.length);
  *pulDigestLen = digest.length;
  digest.end();
  return CKR_OK;
}

}  // namespace

extern "C" {

// SessionCall's operation argument takes only Operation members; a digest is a DigestState, so the
// digest calls test active() themselves.
CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  DigestState& digest = call.session->digest;
  if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
  if (digest.active()) return CKR_OPERATION_ACTIVE;
  const DigestMechanism* mechanism = find_digest_mechanism(pMechanism->mechanism);
  if (mechanism == nullptr) return CKR_MECHANISM_INVALID;
  if (pMechanism->pParameter != nullptr || pMechanism->ulParameterLen != 0) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  // A libgcrypt that refuses the hash (MD5 in FIPS mode) does not offer it.
  if (gcry_md_open(&digest.handle, mechanism->algorithm, 0) != 0) {
    // active() looks only at the handle, so a refused open must leave it null.
    digest.handle = nullptr;
    return CKR_MECHANISM_INVALID;
  }
  digest.algorithm = mechanism->algorithm;
  digest.length = mechanism->length;
  digest.updated = false;
  return CKR_OK;
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
               CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  DigestState& digest = call.session->digest;
  if (!digest.active()) return CKR_OPERATION_NOT_INITIALIZED;
  if (digest.updated) return CKR_OPERATION_ACTIVE;
  if (pulDigestLen == nullptr || (pData == nullptr && ulDataLen > 0)) {
    digest.end();
    return CKR_ARGUMENTS_BAD;
  }
  // Hashes only when finish() will find room, by the same test as output_room. Otherwise a length
  // question followed by a second call with the same data would hash that data twice.
  if (pDigest != nullptr && *pulDigestLen >= digest.length && ulDataLen > 0) {
    gcry_md_write(digest.handle, pData, ulDataLen);
  }
  return finish(digest, pDigest, pulDigestLen);
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  DigestState& digest = call.session->digest;
  if (!digest.active()) return CKR_OPERATION_NOT_INITIALIZED;
  if (pPart == nullptr && ulPartLen > 0) {
    digest.end();
    return CKR_ARGUMENTS_BAD;
  }
  if (ulPartLen > 0) gcry_md_write(digest.handle, pPart, ulPartLen);
  // From here on, even after an empty part, C_Digest answers CKR_OPERATION_ACTIVE and
  // C_DigestFinal gives the result.
  digest.updated = true;
  return CKR_OK;
}

// With no update before it, the result is the digest of the empty message. After a length question
// the operation is still active, so a second call with a large enough buffer gets the value.
CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  DigestState& digest = call.session->digest;
  if (!digest.active()) return CKR_OPERATION_NOT_INITIALIZED;
  if (pulDigestLen == nullptr) {
    digest.end();
    return CKR_ARGUMENTS_BAD;
  }
  return finish(digest, pDigest, pulDigestLen);
}

}  // extern "C"
