// How an entry point begins and answers. Every call checks in this order:
// the module initialised (in this process), then the slot or session it
// names, then the operation it continues. The first failure is the call's
// result, so clients see one order everywhere. A call on a slot or session
// holds that slot's lock to its return; the table lock is taken only for
// the checks and the table's own changes.
#pragma once

#include <mutex>

#include "pkcs11/module_state.h"

namespace p11 {

// The table lock for the whole call (calls that use no card); rv is
// CKR_CRYPTOKI_NOT_INITIALIZED or CKR_OK.
struct ModuleCall {
  ModuleCall();
  std::unique_lock<std::mutex> lock;
  CK_RV rv;
};

// CKR_CRYPTOKI_NOT_INITIALIZED, then CKR_SLOT_ID_INVALID for a slot the
// module does not have: for calls that do not use the slot's card.
CK_RV check_slot(CK_SLOT_ID slot_id);

// The same checks; the slot's lock is held when rv is CKR_OK.
struct SlotCall {
  explicit SlotCall(CK_SLOT_ID slot_id);
  std::unique_lock<FairLock> lock;
  CK_RV rv = CKR_OK;
  CK_SLOT_ID slot_id = 0;
  Slot* slot = nullptr;
};

// CKR_CRYPTOKI_NOT_INITIALIZED, then CKR_SESSION_HANDLE_INVALID; session
// and slot are set, and the slot's lock held, when rv is CKR_OK. Named with
// one of the session's operations (sign or verify), then
// CKR_OPERATION_NOT_INITIALIZED when that operation was not started.
struct SessionCall {
  explicit SessionCall(CK_SESSION_HANDLE handle, Operation Session::*operation = nullptr);
  std::unique_lock<FairLock> lock;
  CK_RV rv = CKR_OK;
  CK_SLOT_ID slot_id = 0;
  Session* session = nullptr;
  Slot* slot = nullptr;
};

// The two-call convention for an output of `needed` items: a null buffer
// asks for the length (CKR_OK), a short one is refused (CKR_BUFFER_TOO_SMALL);
// both answer the length in *count and set done. Otherwise done is false and
// the caller writes the output.
CK_RV output_room(const void* buffer, CK_ULONG_PTR count, CK_ULONG needed, bool& done);

}  // namespace p11
