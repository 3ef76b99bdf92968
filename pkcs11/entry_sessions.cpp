// Sessions and the user's PIN. Logging in is the card's state: the PIN is
// presented with VerifyPasswd and stays verified until the port is opened
// afresh, which is how logging out (and closing the last session) ends it.
#include <cstring>
#include <utility>

#include "pkcs11/card_status.h"
#include "pkcs11/entry_call.h"

using namespace p11;

namespace {

// Closes the sessions of a slot that `which` picks (the slot's lock held);
// when none of the slot's is left, the card forgets the PIN.
template <typename Which>
void close_sessions(CK_SLOT_ID slot_id, Which which) {
  Module& m = module();
  bool others = false;
  {
    std::lock_guard<std::mutex> table(m.table);
    for (auto it = m.sessions.begin(); it != m.sessions.end();) {
      if (it->second.slot != slot_id) {
        ++it;
      } else if (which(it->first)) {
        end_operation(it->second.sign);
        end_operation(it->second.verify);
        it = m.sessions.erase(it);
      } else {
        others = true;
        ++it;
      }
    }
  }
  if (!others && m.slots[slot_id].logged_in) reset_card_session(slot_id);
}

}  // namespace

extern "C" {

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession) {
  (void)pApplication;
  (void)Notify;  // the module makes no callbacks
  SlotCall call(slotID);
  if (call.rv != CKR_OK) return call.rv;
  Module& m = module();
  if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
  if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  // The card's ID is read here; logins and signatures check it again.
  if (refresh_slot(slotID) != CKR_OK) return CKR_TOKEN_NOT_PRESENT;
  std::lock_guard<std::mutex> table(m.table);
  do {
    ++m.last_handle;
  } while (m.last_handle == CK_INVALID_HANDLE || m.sessions.count(m.last_handle) != 0);
  Session session;
  session.slot = slotID;
  session.flags = CKF_SERIAL_SESSION | (flags & CKF_RW_SESSION);
  m.sessions.emplace(m.last_handle, std::move(session));
  *phSession = m.last_handle;
  return CKR_OK;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  close_sessions(call.slot_id, [hSession](CK_SESSION_HANDLE h) { return h == hSession; });
  return CKR_OK;
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  SlotCall call(slotID);
  if (call.rv != CKR_OK) return call.rv;
  close_sessions(slotID, [](CK_SESSION_HANDLE) { return true; });
  return CKR_OK;
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  Session& session = *call.session;
  Slot& slot = *call.slot;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  bool rw = (session.flags & CKF_RW_SESSION) != 0;
  pInfo->slotID = session.slot;
  pInfo->state = slot.logged_in ? (rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS)
                                : (rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
  pInfo->flags = session.flags;
  pInfo->ulDeviceError = 0;
  return CKR_OK;
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
              CK_ULONG ulPinLen) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  Session& session = *call.session;
  Slot& slot = *call.slot;
  // The card knows one PIN, the holder's; there is no security officer.
  if (userType == CKU_CONTEXT_SPECIFIC) return CKR_OPERATION_NOT_INITIALIZED;
  if (userType != CKU_USER && userType != CKU_SO) return CKR_USER_TYPE_INVALID;
  if (pPin == nullptr && ulPinLen > 0) return CKR_ARGUMENTS_BAD;
  if (slot.logged_in) {
    return userType == CKU_USER ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
  }
  // No PIN is the officer's, so none is right; nothing reaches the card.
  if (userType == CKU_SO) return CKR_PIN_INCORRECT;
  // The card takes exactly six bytes. A PIN of another length cannot be
  // right and is not presented: its first six bytes might be the PIN.
  if (pPin == nullptr || ulPinLen != kPinBytes) return CKR_PIN_INCORRECT;
  CK_SLOT_ID slot_id = session.slot;
  // The PIN goes only to the card the session was opened on.
  CK_RV rv = check_same_card(slot_id);
  if (rv != CKR_OK) return rv;
  unsigned int pass_on = 0;  // handed to the driver, never read
  rv = card_result_to_rv(module().library.verify_passwd(pPin, &pass_on, slot.port),
                         CardCall::kVerifyPin, slot.tries_left != nullptr);
  if (rv == CKR_OK) slot.pin_history = PinHistory::kClean;
  if (rv == CKR_PIN_INCORRECT) slot.pin_history = PinHistory::kWrong;
  if (rv == CKR_PIN_LOCKED) slot.pin_history = PinHistory::kLocked;
  if (rv == CKR_OK) {
    slot.logged_in = true;
    return CKR_OK;
  }
  return after_card_failure(slot_id, rv);
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  Session& session = *call.session;
  Slot& slot = *call.slot;
  if (!slot.logged_in) return CKR_USER_NOT_LOGGED_IN;
  CK_SLOT_ID slot_id = session.slot;
  {
    std::lock_guard<std::mutex> table(module().table);
    for (auto& entry : module().sessions) {
      if (entry.second.slot == slot_id) end_operation(entry.second.sign);
    }
  }
  reset_card_session(slot_id);
  return CKR_OK;
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  Session& session = *call.session;
  Slot& slot = *call.slot;
  if ((session.flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY;
  if (pOldPin == nullptr || pNewPin == nullptr) return CKR_ARGUMENTS_BAD;
  if (ulOldLen != kPinBytes || ulNewLen != kPinBytes) return CKR_PIN_LEN_RANGE;
  CK_SLOT_ID slot_id = session.slot;
  CK_RV rv = check_same_card(slot_id);
  if (rv != CKR_OK) return rv;
  // The library compares the new PIN as a text of up to 8 characters.
  unsigned char new_pin[kPinBytes + 2] = {};
  std::memcpy(new_pin, pNewPin, kPinBytes);
  rv = card_result_to_rv(module().library.fa_modify_passwd(pOldPin, new_pin, slot.port),
                         CardCall::kChangePin, slot.tries_left != nullptr);
  // Through a volatile pointer, so that the wipe of a dead buffer stays.
  volatile unsigned char* wipe = new_pin;
  for (std::size_t i = 0; i < sizeof new_pin; ++i) wipe[i] = 0;
  return rv == CKR_OK ? CKR_OK : after_card_failure(slot_id, rv);
}

// Random bytes from libgcrypt's strong generator, the one that makes the
// PSS salts; the card itself has no generator that the library exposes.
CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  if (pRandomData == nullptr && ulRandomLen > 0) return CKR_ARGUMENTS_BAD;
  if (ulRandomLen > 0) gcry_randomize(pRandomData, ulRandomLen, GCRY_STRONG_RANDOM);
  return CKR_OK;
}

// The module's generator takes no seed; the call is checked like any other
// on a session before it says so.
CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  SessionCall call(hSession);
  if (call.rv != CKR_OK) return call.rv;
  if (pSeed == nullptr && ulSeedLen > 0) return CKR_ARGUMENTS_BAD;
  return CKR_RANDOM_SEED_NOT_SUPPORTED;
}

}  // extern "C"
