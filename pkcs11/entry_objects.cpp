// Finding objects and reading their attributes.
#include <cstring>

#include "pkcs11/entry_call.h"
#include "pkcs11/objects.h"

using namespace p11;

namespace {

// A search lists the objects of one pair in this order, before it moves on to the next pair.
constexpr ObjectKind kKinds[] = {ObjectKind::kCertificate, ObjectKind::kPublicKey,
                                  ObjectKind::kPrivateKey};

}  // namespace

extern "C" {

// The whole search runs here and leaves a list of handles in the session; C_FindObjects only pages
// through that list. A refused call leaves a search already under way untouched.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  Session& session = *call.session;
  const Slot& slot = *call.slot;
  if (pTemplate == nullptr && ulCount > 0) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    // A null pValue passes only with length zero, so object_matches never gets a length with no
    // bytes behind it.
    if (pTemplate[i].pValue == nullptr && pTemplate[i].ulValueLen > 0) return CKR_ARGUMENTS_BAD;
  }
  if (session.finding) return CKR_OPERATION_ACTIVE;
  session.found.clear();
  session.next_found = 0;
  for (unsigned pair = 0; pair < kKeyPairs; ++pair) {
    for (ObjectKind kind : kKinds) {
      ObjectRef object{kind, pair};
      if (object_visible(slot, object) && object_matches(slot, object, pTemplate, ulCount)) {
        session.found.push_back(object_handle(slot, object));
      }
    }
  }
  // Set even when nothing matched: C_FindObjects then reports zero objects instead of
  // CKR_OPERATION_NOT_INITIALIZED.
  session.finding = true;
  return CKR_OK;
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                    CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  Session& session = *call.session;
  if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
  if (!session.finding) return CKR_OPERATION_NOT_INITIALIZED;
  CK_ULONG n = 0;
  // With five handles found and room for two, successive calls give 2, 2, 1 and then 0. The search
  // stays active until C_FindObjectsFinal.
  while (n < ulMaxObjectCount && session.next_found < session.found.size()) {
    phObject[n++] = session.found[session.next_found++];
  }
  *pulObjectCount = n;
  return CKR_OK;
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  Session& session = *call.session;
  if (!session.finding) return CKR_OPERATION_NOT_INITIALIZED;
  session.finding = false;
  session.found.clear();
  return CKR_OK;
}

// Each attribute is answered on its own: a failure marks that entry and the loop goes on, so the
// entries after it are still filled in.
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  const Slot& slot = *call.slot;
  if (pTemplate == nullptr && ulCount > 0) return CKR_ARGUMENTS_BAD;
  ObjectRef object = object_of(slot, hObject);
  if (!object_visible(slot, object)) return CKR_OBJECT_HANDLE_INVALID;
  CK_RV rv = CKR_OK;
  std::vector<std::uint8_t> value;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    CK_ATTRIBUTE& a = pTemplate[i];
    Attribute found = object_attribute(slot, object, a.type, value);
    CK_RV this_rv = CKR_OK;
    if (found == Attribute::kAbsent) {
      this_rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (found == Attribute::kSensitive) {
      this_rv = CKR_ATTRIBUTE_SENSITIVE;
    } else if (a.pValue == nullptr) {
      // A null pValue asks for the length, which is not a failure and leaves rv alone.
      a.ulValueLen = value.size();
      continue;
    } else if (a.ulValueLen < value.size()) {
      this_rv = CKR_BUFFER_TOO_SMALL;
    } else {
      // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
      if (!value.empty()) std::memcpy(a.pValue, value.data(), value.size());
      a.ulValueLen = value.size();
      continue;
    }
    // This also covers a short buffer: 100 bytes offered for a 128-byte value gives this marker,
    // not 128. The caller learns the length by asking with a null pValue.
    a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    // The first failure is the one returned; later ones show only in their entries.
    if (rv == CKR_OK) rv = this_rv;
  }
  return rv;
}

}  // extern "C"
