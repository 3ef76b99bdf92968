// The module's state: its slots (one per configured port) and the open
// sessions. Two kinds of lock guard it, always taken in this order:
//   - each slot's lock, held across every call to the slot's card, so that
//     sessions of different slots use their cards side by side; a slot's
//     fields and the contents of its sessions belong to it; first come,
//     first served;
//   - the table lock, held briefly and never across a card call, for the
//     session table, the initialisation state and the handle counters.
// Neither is taken around fork: a slot's lock is held across calls into
// the library and its driver modules, whose own fork handlers may run
// before ours, and the child must call C_Initialize anyway. The child gets
// a new, blank state instead; the parent's copy is left as it stands.
#pragma once

#include <gcrypt.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "pkcs11/card_contents.h"
#include "pkcs11/card_library.h"
#include "pkcs11/certificate.h"
#include "pkcs11/config.h"
#include "pkcs11/digest_state.h"
#include "pkcs11/fair_lock.h"
#include "pkcs11/p11.h"
#include "pkcs11/rsa_blocks.h"

namespace p11 {

constexpr std::size_t kPinBytes = 6;

// A token holds up to three objects per key pair. Their handles are
// first_handle + 3 * pair + the kind's offset, and every card seen in a
// slot gets new ones, so that a handle of a card that has gone names
// nothing.
enum class ObjectKind { kNone, kCertificate, kPublicKey, kPrivateKey };
constexpr CK_OBJECT_HANDLE kObjectsPerPair = 3;
constexpr CK_OBJECT_HANDLE kObjectsPerCard = kObjectsPerPair * kKeyPairs;

struct ObjectRef {
  ObjectKind kind = ObjectKind::kNone;
  unsigned pair = 0;  // the card key
};

struct Operation {
  bool active = false;
  bool updated = false;  // a part came through C_SignUpdate: only a final call ends it
  CK_MECHANISM_TYPE mechanism = 0;
  Padding padding = Padding::kPkcs1Type1;
  Hash hash = Hash::kNone;  // hashed in the module
  bool multi_part = false;
  PssParameters pss;
  unsigned pair = 0;               // the key pair whose key signs or verifies
  gcry_md_hd_t digest = nullptr;   // hashing mechanisms
  std::vector<std::uint8_t> data;  // the others: the data, at most 128 bytes
};

struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  bool finding = false;
  std::vector<CK_OBJECT_HANDLE> found;
  std::size_t next_found = 0;
  Operation sign;
  Operation verify;
  DigestState digest;
};

// What the last C_Login learnt of the PIN's counter, for cards that cannot
// be asked.
enum class PinHistory { kClean, kWrong, kLocked };

// The virtual card's own entry point: tries left of a key kind.
#if defined(_WIN32)
using TriesLeftFunction = unsigned(__stdcall*)(unsigned kind, unsigned device);
#else
using TriesLeftFunction = unsigned (*)(unsigned kind, unsigned device);
#endif

struct Slot {
  unsigned port = 0;
  bool port_open = false;  // opened by this module, to be closed by it
  TriesLeftFunction tries_left = nullptr;  // set while the port's module is the virtual card
  bool present = false;
  std::uint8_t id[kIdBytes] = {};
  std::uint8_t contents_hash[kContentsHashBytes] = {};  // what makes it the same card
  bool logged_in = false;
  PinHistory pin_history = PinHistory::kClean;
  KeyPair pairs[kKeyPairs];
  CK_OBJECT_HANDLE first_handle = 0;
};

struct Module {
  Module();
  std::mutex table;
  FairLock slot_locks[kMaxSlots];
  bool initialized = false;
  long pid = 0;  // the process that initialised the module
  CardLibrary library;
  std::vector<Slot> slots;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  CK_SESSION_HANDLE last_handle = 0;
  CK_OBJECT_HANDLE last_object = 0;
};

Module& module();

// The calling process; a child of fork has another.
long current_process();

// Initialised in this process. Called with the table lock held.
bool module_ready();

void end_operation(Operation& operation);

// The slot's object of a handle, and the handle of an object.
ObjectRef object_of(const Slot& slot, CK_OBJECT_HANDLE handle);
CK_OBJECT_HANDLE object_handle(const Slot& slot, ObjectRef object);

// The rest is called with the slot's lock held, never the table lock.

// Opens the port if needed and reads the card (card_contents.h); loads the
// objects of a card seen for the first time. A card whose ID, certificate
// files or keys changed is another card: the old one's sessions end as on
// removal. CKR_OK when the token is present, CKR_TOKEN_NOT_PRESENT when it
// is not (its sessions are then gone).
CK_RV refresh_slot(CK_SLOT_ID slot_id);

// Before a login or a card operation: the card in the reader is still the
// one the sessions were opened on. Another card, a changed one, or none,
// ends the slot's sessions: CKR_DEVICE_REMOVED.
CK_RV check_same_card(CK_SLOT_ID slot_id);

// After the module itself changed the card (a key generated, a certificate
// written or destroyed): the card is read again and its objects reloaded,
// the sessions and the handles staying. CKR_DEVICE_REMOVED if it is gone.
CK_RV reload_after_own_change(CK_SLOT_ID slot_id);

// The token went away or failed: sessions closed, logged out, port closed.
void drop_token(CK_SLOT_ID slot_id);

// After a card call failed with rv: a removed card or a card that no longer
// answers ReadID is dropped (CKR_DEVICE_REMOVED); other results pass.
CK_RV after_card_failure(CK_SLOT_ID slot_id, CK_RV rv);

// Ends the card's security state by reopening the port (logout).
void reset_card_session(CK_SLOT_ID slot_id);

// The token's PIN flags: from the virtual card's counter where the port's
// module is the virtual card, else from what the last C_Login returned.
CK_FLAGS pin_flags(Slot& slot);

// Blank-padded copy of text into a fixed field of the standard's structures.
void fill_text(CK_UTF8CHAR* field, std::size_t size, const char* text);

}  // namespace p11
