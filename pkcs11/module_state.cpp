/*
 * Keeps the module's view of each slot in step with the card in its reader. refresh_slot opens the
 * port, reads the card and compares ID and contents hash with what the slot remembers; an unknown
 * card gets fresh object handles, and a lost or changed one goes through drop_token, which ends
 * its sessions. The other card functions reuse the same comparison before an operation, after a
 * failure or at logout. All of them reach the state through module(), which a forked child finds
 * replaced by a blank one.
 */
#include "pkcs11/module_state.h"

#include <cstring>

#include "pkcs11/card_status.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace p11 {
namespace {

// The virtual card's extra entry point, and its key kind of the PIN.
constexpr char kTriesLeftEntry[] = "VelkorSimTriesLeft";
constexpr unsigned kPinKind = 0x3A;
// Also the starting value in pin_flags, so a slot without the entry point falls through to
// pin_history.
constexpr unsigned kTriesUnknown = 0xFF;


// The driver module that serves the port, if the library loaded it, and
// its tries-left entry point, which only the virtual card has.
TriesLeftFunction find_tries_left(unsigned port) {
  Module& m = module();
  const VK_MODULE_SLOT* table = m.library.get_dll_list();
  if (table == nullptr) return nullptr;
  for (unsigned i = 0; i < 10; ++i) {
    // The port number carries the row in its tens and the device in its last digit: port 23 is
    // looked up as row 2, and pin_flags passes 3 as the device.
    if (table[i].handle == nullptr || table[i].row != port / 10) continue;
#if defined(_WIN32)
    FARPROC entry = GetProcAddress(static_cast<HMODULE>(table[i].handle), kTriesLeftEntry);
#else
    void* entry = dlsym(table[i].handle, kTriesLeftEntry);
#endif
    if (entry == nullptr) return nullptr;
    TriesLeftFunction function = nullptr;
    static_assert(sizeof function == sizeof entry, "function and data pointers differ");
    // The bytes are copied because C++ does not guarantee a cast between data and function
    // pointers; the assertion above makes sure the sizes agree.
    std::memcpy(&function, &entry, sizeof function);
    return function;
  }
  return nullptr;
}

bool open_port(Slot& slot) {
  if (module().library.init_com_port(slot.port, 0) != VK_OK) return false;
  slot.port_open = true;
  slot.tries_left = find_tries_left(slot.port);
  return true;
}

void close_port(Slot& slot) {
  if (slot.port_open) module().library.close_com(slot.port);
  slot.port_open = false;
  slot.tries_left = nullptr;
}

void close_sessions_of(CK_SLOT_ID slot_id) {
  Module& m = module();
  std::lock_guard<std::mutex> lock(m.table);
  for (auto it = m.sessions.begin(); it != m.sessions.end();) {
    if (it->second.slot == slot_id) {
      // Erasing the session would not free the digest handles, which Operation holds as plain
      // values without a destructor.
      end_operation(it->second.sign);
      end_operation(it->second.verify);
      it = m.sessions.erase(it);
    } else {
      ++it;
    }
  }
}

CK_OBJECT_HANDLE new_object_handles() {
  Module& m = module();
  std::lock_guard<std::mutex> lock(m.table);
  m.last_object += kObjectsPerCard;
  // Handles start again at 1 before the counter could wrap. The first card gets 1 to
  // kObjectsPerCard and the next starts at kObjectsPerCard + 1, so 0 is never given out and can
  // mean "no objects" in first_handle.
  if (m.last_object + kObjectsPerCard < m.last_object) m.last_object = kObjectsPerCard;
  return m.last_object - kObjectsPerCard + 1;
}

void forget_objects(Slot& slot) {
  for (KeyPair& pair : slot.pairs) pair = KeyPair{};
  slot.first_handle = 0;
}

void load_objects(Slot& slot, const CardContents& contents) {
  forget_objects(slot);
  slot.first_handle = new_object_handles();
  parse_key_pairs(contents, slot.pairs);
}

bool same_card(const Slot& slot, const CardContents& contents) {
  return slot.present && std::memcmp(contents.id, slot.id, kIdBytes) == 0 &&
         std::memcmp(contents.hash, slot.contents_hash, kContentsHashBytes) == 0;
}

}  // namespace

Module::Module() = default;

namespace {

// Set by first_module before module() first reads it, and pointed at a new Module in a forked
// child.
Module* Current = nullptr;

#if !defined(_WIN32)
// The child of a fork starts from a blank state: the parent's may be locked
// by threads that did not come along (see module_state.h).
void fresh_module_in_child() { Current = new Module; }
#endif

bool first_module() {
  static Module first;
  Current = &first;
#if !defined(_WIN32)
  pthread_atfork(nullptr, nullptr, fresh_module_in_child);
#endif
  return true;
}

}  // namespace

Module& module() {
  // The static's initialiser runs once even when several threads arrive together, so the fork
  // handler is registered a single time.
  static const bool ready = first_module();
  (void)ready;
  return *Current;
}

long current_process() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

bool module_ready() {
  const Module& m = module();
  return m.initialized && m.pid == current_process();
}

void end_operation(Operation& operation) {
  if (operation.digest != nullptr) gcry_md_close(operation.digest);
  // Clearing the handle along with the rest makes a second call harmless.
  operation = Operation{};
}

ObjectRef object_of(const Slot& slot, CK_OBJECT_HANDLE handle) {
  ObjectRef object;
  // Only the range is checked; whether the object exists is for object_visible to say. With
  // first_handle 1, handle 5 has offset 4: pair 4 / 3 = 1, kind 4 % 3 = 1, the public key.
  // object_handle goes the other way: 1 + 3 * 1 + 1 = 5.
  if (slot.first_handle == 0 || handle < slot.first_handle ||
      handle - slot.first_handle >= kObjectsPerCard) {
    return object;
  }
  CK_OBJECT_HANDLE offset = handle - slot.first_handle;
  object.pair = static_cast<unsigned>(offset / kObjectsPerPair);
  switch (offset % kObjectsPerPair) {
    case 0: object.kind = ObjectKind::kCertificate; break;
    case 1: object.kind = ObjectKind::kPublicKey; break;
    default: object.kind = ObjectKind::kPrivateKey; break;
  }
  return object;
}

CK_OBJECT_HANDLE object_handle(const Slot& slot, ObjectRef object) {
  CK_OBJECT_HANDLE first = slot.first_handle + kObjectsPerPair * object.pair;
  switch (object.kind) {
    case ObjectKind::kCertificate: return first;
    case ObjectKind::kPublicKey: return first + 1;
    case ObjectKind::kPrivateKey: return first + 2;
    case ObjectKind::kNone: break;
  }
  return CK_INVALID_HANDLE;
}

void drop_token(CK_SLOT_ID slot_id) {
  Slot& slot = module().slots[slot_id];
  // Takes the table lock, which is not recursive, so a caller already holding it would deadlock.
  close_sessions_of(slot_id);
  close_port(slot);
  slot.present = false;
  slot.logged_in = false;
  forget_objects(slot);
}

CK_RV refresh_slot(CK_SLOT_ID slot_id) {
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  if (!slot.port_open && !open_port(slot)) return CKR_TOKEN_NOT_PRESENT;
  CardContents contents;
  if (!read_card_contents(slot.port, contents)) {
    drop_token(slot_id);
    return CKR_TOKEN_NOT_PRESENT;
  }
  // The usual path: sessions, login and handles all stay as they are.
  if (same_card(slot, contents)) return CKR_OK;
  if (slot.present) {
    // Another card in the same reader, or this one changed: the old card's
    // sessions end as on removal, and the reopened port forgets the PIN.
    drop_token(slot_id);
    // The card is read again because the first reading came from before the port was reopened, and
    // the card may have been swapped since.
    if (!open_port(slot) || !read_card_contents(slot.port, contents)) {
      drop_token(slot_id);
      return CKR_TOKEN_NOT_PRESENT;
    }
  }
  std::memcpy(slot.id, contents.id, kIdBytes);
  std::memcpy(slot.contents_hash, contents.hash, kContentsHashBytes);
  slot.present = true;
  // What an earlier login learnt belongs to the previous card's PIN.
  slot.pin_history = PinHistory::kClean;
  load_objects(slot, contents);
  return CKR_OK;
}

CK_RV check_same_card(CK_SLOT_ID slot_id) {
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  CardContents contents;
  if (!slot.present || !slot.port_open || !read_card_contents(slot.port, contents) ||
      !same_card(slot, contents)) {
    drop_token(slot_id);
    return CKR_DEVICE_REMOVED;
  }
  return CKR_OK;
}

CK_RV reload_after_own_change(CK_SLOT_ID slot_id) {
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  CardContents contents;
  // Only the ID is compared, as the module's own change is expected to alter the contents hash.
  // The new hash is stored below, or the next check_same_card would take the card for another one.
  if (!slot.present || !slot.port_open || !read_card_contents(slot.port, contents) ||
      std::memcmp(contents.id, slot.id, kIdBytes) != 0) {
    drop_token(slot_id);
    return CKR_DEVICE_REMOVED;
  }
  std::memcpy(slot.contents_hash, contents.hash, kContentsHashBytes);
  parse_key_pairs(contents, slot.pairs);
  return CKR_OK;
}

CK_RV after_card_failure(CK_SLOT_ID slot_id, CK_RV rv) {
  if (!is_device_failure(rv)) return rv;
  if (rv == CKR_DEVICE_REMOVED) {
    drop_token(slot_id);
    return CKR_DEVICE_REMOVED;
  }
  // The card is asked again: if it is still the same one, the caller's own error passes through
  // and the sessions survive.
  return check_same_card(slot_id) == CKR_OK ? rv : CKR_DEVICE_REMOVED;
}

void reset_card_session(CK_SLOT_ID slot_id) {
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  // Cleared before the early return, so the slot counts as logged out even when no port is open.
  slot.logged_in = false;
  if (!slot.port_open) return;
  close_port(slot);
  CardContents contents;
  if (!open_port(slot) || !read_card_contents(slot.port, contents) ||
      !same_card(slot, contents)) {
    drop_token(slot_id);
  }
}

CK_FLAGS pin_flags(Slot& slot) {
  unsigned tries = kTriesUnknown;
  // A counter of 3 or more gives no flags; 2 gives COUNT_LOW, 1 adds FINAL_TRY, and 0 gives LOCKED
  // alone.
  if (slot.tries_left != nullptr) tries = slot.tries_left(kPinKind, slot.port % 10);
  if (tries == 0) return CKF_USER_PIN_LOCKED;
  if (tries == 1) return CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
  if (tries == 2) return CKF_USER_PIN_COUNT_LOW;
  if (tries != kTriesUnknown) return 0;
  switch (slot.pin_history) {
    case PinHistory::kWrong: return CKF_USER_PIN_COUNT_LOW;
    case PinHistory::kLocked: return CKF_USER_PIN_LOCKED;
    case PinHistory::kClean: break;
  }
  return 0;
}

void fill_text(CK_UTF8CHAR* field, std::size_t size, const char* text) {
  std::memset(field, ' ', size);
  std::size_t n = std::strlen(text);
  // No terminating zero is written, and text longer than the field is cut: "abc" in a field of 5
  // becomes "abc" and two blanks.
  std::memcpy(field, text, n < size ? n : size);
}

}  // namespace p11
