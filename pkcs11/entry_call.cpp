#include "pkcs11/entry_call.h"

namespace p11 {

ModuleCall::ModuleCall()
    : lock(module().mutex), rv(module().initialized ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED) {}

SlotCall::SlotCall(CK_SLOT_ID slot_id) {
  if (rv == CKR_OK && slot_id >= module().slots.size()) rv = CKR_SLOT_ID_INVALID;
}

SessionCall::SessionCall(CK_SESSION_HANDLE handle, Operation Session::*operation) {
  if (rv != CKR_OK) return;
  Module& m = module();
  auto it = m.sessions.find(handle);
  if (it == m.sessions.end()) {
    rv = CKR_SESSION_HANDLE_INVALID;
    return;
  }
  session = &it->second;
  slot = &m.slots[it->second.slot];
  if (operation != nullptr && !(session->*operation).active) rv = CKR_OPERATION_NOT_INITIALIZED;
}

CK_RV output_room(const void* buffer, CK_ULONG_PTR count, CK_ULONG needed, bool& done) {
  done = true;
  if (buffer == nullptr) {
    *count = needed;
    return CKR_OK;
  }
  if (*count < needed) {
    *count = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  done = false;
  return CKR_OK;
}

}  // namespace p11
