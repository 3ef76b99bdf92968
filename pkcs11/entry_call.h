// How an entry point begins and answers. Every call holds the module's lock
// from its first check to its return (the module serves several threads, one
// call at a time), and checks in this order: the module initialised, then
// the slot or session it names, then the operation it continues. The first
// failure is the call's result, so clients see one order everywhere.
#pragma once

#include <mutex>

#include "pkcs11/module_state.h"

namespace p11 {

// The lock; rv is CKR_CRYPTOKI_NOT_INITIALIZED or CKR_OK.
struct ModuleCall {
  ModuleCall();
  std::lock_guard<std::mutex> lock;
  CK_RV rv;
};

// Then CKR_SLOT_ID_INVALID for a slot the module does not have.
struct SlotCall : ModuleCall {
  explicit SlotCall(CK_SLOT_ID slot_id);
};

// Then CKR_SESSION_HANDLE_INVALID; session and slot are set when rv is
// CKR_OK. Named with one of the session's operations (sign or verify), then
// CKR_OPERATION_NOT_INITIALIZED when that operation was not started.
struct SessionCall : ModuleCall {
  explicit SessionCall(CK_SESSION_HANDLE handle, Operation Session::*operation = nullptr);
  Session* session = nullptr;
  Slot* slot = nullptr;
};

// The two-call convention for an output of `needed` items: a null buffer
// asks for the length (CKR_OK), a short one is refused (CKR_BUFFER_TOO_SMALL);
// both answer the length in *count and set done. Otherwise done is false and
// the caller writes the output.
CK_RV output_room(const void* buffer, CK_ULONG_PTR count, CK_ULONG needed, bool& done);

}  // namespace p11
