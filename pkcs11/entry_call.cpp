/*
 * Settles at the start of an entry point whether the call may go on, and holds the lock it needs
 * until it returns. SlotCall and SessionCall check under the table lock, let it go, wait for the
 * slot's lock, then check again. The table lock is not held during that wait because C_Finalize
 * takes the slot locks first and the table lock second, so the reverse order could deadlock.
 */
#include "pkcs11/entry_call.h"

namespace p11 {
namespace {

// The slot a call names, checked under the table lock: CKR_OK and its
// index, or the call's first failure.
CK_RV slot_of(CK_SLOT_ID slot_id) {
  Module& m = module();
  if (!module_ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return slot_id < m.slots.size() ? CKR_OK : CKR_SLOT_ID_INVALID;
}

CK_RV session_slot(CK_SESSION_HANDLE handle, CK_SLOT_ID& slot_id) {
  Module& m = module();
  if (!module_ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  auto it = m.sessions.find(handle);
  if (it == m.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  slot_id = it->second.slot;
  return CKR_OK;
}

}  // namespace

CK_RV check_slot(CK_SLOT_ID slot_id) {
  std::lock_guard<std::mutex> table(module().table);
  return slot_of(slot_id);
}

ModuleCall::ModuleCall()
    : lock(module().table), rv(module_ready() ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED) {}

SlotCall::SlotCall(CK_SLOT_ID id) : slot_id(id) {
  Module& m = module();
  {
    std::lock_guard<std::mutex> table(m.table);
    rv = slot_of(id);
  }
  // Also keeps an invalid ID from indexing slot_locks.
  if (rv != CKR_OK) return;
  lock = std::unique_lock<FairLock>(m.slot_locks[id]);
  // The module may have been finalised while this call waited.
  std::lock_guard<std::mutex> table(m.table);
  rv = slot_of(id);
  if (rv == CKR_OK) {
    slot = &m.slots[id];
  } else {
    lock.unlock();
  }
}

SessionCall::SessionCall(CK_SESSION_HANDLE handle, Operation Session::*operation) {
  Module& m = module();
  {
    std::lock_guard<std::mutex> table(m.table);
    rv = session_slot(handle, slot_id);
  }
  if (rv != CKR_OK) return;
  lock = std::unique_lock<FairLock>(m.slot_locks[slot_id]);
  {
    // The session may have been closed while this call waited.
    std::lock_guard<std::mutex> table(m.table);
    CK_SLOT_ID now = 0;
    rv = session_slot(handle, now);
    // A handle that now belongs to another slot is refused: the lock held here is not that slot's.
    if (rv == CKR_OK && now != slot_id) rv = CKR_SESSION_HANDLE_INVALID;
    if (rv == CKR_OK) {
      session = &m.sessions.find(handle)->second;
      slot = &m.slots[slot_id];
    }
  }
  if (rv != CKR_OK) {
    lock.unlock();
    return;
  }
  if (operation != nullptr && !(session->*operation).active) rv = CKR_OPERATION_NOT_INITIALIZED;
}

// With needed = 32, a null buffer gives 32 and CKR_OK; a count of 20 becomes 32 with
// CKR_BUFFER_TOO_SMALL; a count of 64 stays 64, and the caller sets the length written. count must
// not be null.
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
