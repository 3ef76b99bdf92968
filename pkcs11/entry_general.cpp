// Module and slot level: initialisation, information, slots and tokens,
// mechanisms.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pkcs11/config.h"
#include "pkcs11/entry_call.h"
#include "pkcs11/mechanisms.h"

namespace p11 {

namespace {

constexpr CK_VERSION kVersion = {1, 0};

#if defined(_WIN32)
// The standard's Windows layout: the header packs its structures to 1 byte.
static_assert(offsetof(CK_INFO, flags) == 34, "PKCS#11 structures must be packed to 1 byte");
#endif

// Accepts ASCII from space to tilde; one byte outside that range makes id_texts fall back to hex
// for the whole ID.
bool printable(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  }
  return true;
}

// Writes two digits a byte, high half first, and a terminator, so out needs 2 * n + 1 bytes: 0x4F
// becomes "4F".
void hex(const std::uint8_t* bytes, std::size_t n, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  out[2 * n] = '\0';
}

// Label and serial number from the card's ID: the ID itself when it is
// text (16 characters), else its hex digits (all 32 in the label, the last
// 16 in the serial number, which has room for 16).
void id_texts(const Slot& slot, char label[33], char serial[17]) {
  if (printable(slot.id, kIdBytes)) {
    std::memcpy(label, slot.id, kIdBytes);
    label[kIdBytes] = '\0';
    std::memcpy(serial, slot.id, kIdBytes);
    serial[kIdBytes] = '\0';
    return;
  }
  hex(slot.id, kIdBytes, label);
  // Bytes 8 to 15 give the last 16 of the 32 digits, which with the terminator fill serial
  // exactly.
  hex(slot.id + 8, 8, serial);
}

// In the child of a fork: the parent's sessions and login are not this
// process's. Its copies of the ports are closed, so that the card forgets
// a PIN presented in the parent, and the module starts over. No other call
// runs meanwhile: the module is not initialised in this process.
void forget_parent(Module& m) {
  // The ports are closed before the library is unloaded, since close_com is a function of that
  // library.
  for (Slot& slot : m.slots) {
    if (slot.port_open && m.library.close_com != nullptr) m.library.close_com(slot.port);
  }
  for (auto& entry : m.sessions) {
    end_operation(entry.second.sign);
    end_operation(entry.second.verify);
  }
  m.sessions.clear();
  m.slots.clear();
  unload_card_library(m.library);
  m.initialized = false;
}

}  // namespace
}  // namespace p11

using namespace p11;

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  Module& m = module();
  std::lock_guard<std::mutex> lock(m.table);
  if (module_ready()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  if (pInitArgs != nullptr) {
    auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
    if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    // We lock with the operating system's primitives only.
    if (given == 4 && (args->flags & CKF_OS_LOCKING_OK) == 0) return CKR_CANT_LOCK;
  }
  if (m.initialized) forget_parent(m);
  std::vector<unsigned> ports;
  std::string refusal;
  bool defaults = false;
  if (!load_slot_ports(ports, defaults, refusal)) {
    // The caller gets only CKR_GENERAL_ERROR: say what is wrong, and where.
    std::fprintf(stderr, "velkor4-pkcs11: configuration %s\n", refusal.c_str());
    return CKR_GENERAL_ERROR;
  }
  if (!load_card_library(m.library, refusal)) {
    std::fprintf(stderr, "velkor4-pkcs11: %s\n", refusal.c_str());
    return CKR_GENERAL_ERROR;
  }
  // Without a configuration, a default port serves as a slot only where
  // its row's driver module is installed: no slot that can never hold a
  // token.
  if (defaults) {
    std::vector<unsigned> installed;
    for (unsigned port : ports) {
      unsigned char opened = m.library.init_com_port(port, 0);
      if (opened == VK_OK) m.library.close_com(port);
      if (opened != VK_OPEN_FAILED && opened != VK_NO_ENTRY_POINT) installed.push_back(port);
    }
    ports = installed;
  }
  init_crypto_library();
  m.slots.assign(ports.size(), Slot{});
  for (std::size_t i = 0; i < ports.size(); ++i) m.slots[i].port = ports[i];
  m.sessions.clear();
  m.pid = current_process();
  m.initialized = true;
  return CKR_OK;
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  Module& m = module();
  // Every slot's lock, in order: no call is then using a card.
  std::unique_lock<FairLock> slot_locks[kMaxSlots];
  for (std::size_t i = 0; i < kMaxSlots; ++i) {
    slot_locks[i] = std::unique_lock<FairLock>(m.slot_locks[i]);
  }
  {
    std::lock_guard<std::mutex> table(m.table);
    if (!module_ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  }
  for (CK_SLOT_ID i = 0; i < m.slots.size(); ++i) drop_token(i);
  std::lock_guard<std::mutex> table(m.table);
  m.slots.clear();
  m.sessions.clear();
  unload_card_library(m.library);
  m.initialized = false;
  return CKR_OK;
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  ModuleCall call;
  if (call.rv != CKR_OK) return call.rv;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  std::memset(pInfo, 0, sizeof *pInfo);
  pInfo->cryptokiVersion.major = CRYPTOKI_VERSION_MAJOR;
  pInfo->cryptokiVersion.minor = CRYPTOKI_VERSION_MINOR;
  fill_text(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "VELKOR4");
  fill_text(pInfo->libraryDescription, sizeof pInfo->libraryDescription,
            "VELKOR4 PKCS#11 module");
  pInfo->libraryVersion = kVersion;
  return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  Module& m = module();
  std::size_t count = 0;
  {
    // The inner block releases the table lock before the loop: SlotCall takes it again, and a
    // std::mutex must not be locked twice by one thread.
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    count = m.slots.size();
  }
  std::vector<CK_SLOT_ID> listed;
  for (CK_SLOT_ID i = 0; i < count; ++i) {
    if (tokenPresent == CK_FALSE) {
      listed.push_back(i);
      continue;
    }
    // Slots are locked one at a time, so a slow card holds up its own slot and not the others.
    SlotCall call(i);
    // A module finalised during the loop fails the whole call, while a slot without a usable card
    // is just left out: with a card in slot 1 alone, the list is {1}.
    if (call.rv == CKR_CRYPTOKI_NOT_INITIALIZED) return call.rv;
    if (call.rv == CKR_OK && refresh_slot(i) == CKR_OK) listed.push_back(i);
  }
  bool done = false;
  // The list is made anew on each call, so a card inserted between the length query and the second
  // call can still give CKR_BUFFER_TOO_SMALL.
  CK_RV rv = output_room(pSlotList, pulCount, listed.size(), done);
  if (done) return rv;
  for (std::size_t i = 0; i < listed.size(); ++i) pSlotList[i] = listed[i];
  *pulCount = listed.size();
  return CKR_OK;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  SlotCall call(slotID);
  if (call.rv != CKR_OK) return call.rv;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  // A missing card is no error here; it only leaves CKF_TOKEN_PRESENT out of the flags.
  bool present = refresh_slot(slotID) == CKR_OK;
  std::memset(pInfo, 0, sizeof *pInfo);
  char text[64];
  std::snprintf(text, sizeof text, "VELKOR4 port %u", call.slot->port);
  fill_text(pInfo->slotDescription, sizeof pInfo->slotDescription, text);
  fill_text(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "VELKOR4");
  pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (present ? CKF_TOKEN_PRESENT : 0);
  pInfo->hardwareVersion = kVersion;
  pInfo->firmwareVersion = kVersion;
  return CKR_OK;
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  SlotCall call(slotID);
  if (call.rv != CKR_OK) return call.rv;
  Module& m = module();
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  // Must come before id_texts, which makes the label and serial number from the ID held in the
  // slot.
  if (refresh_slot(slotID) != CKR_OK) return CKR_TOKEN_NOT_PRESENT;
  Slot& slot = *call.slot;
  std::memset(pInfo, 0, sizeof *pInfo);
  char label[33], serial[17];
  id_texts(slot, label, serial);
  fill_text(pInfo->label, sizeof pInfo->label, label);
  fill_text(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "VELKOR4");
  fill_text(pInfo->model, sizeof pInfo->model, "VELKOR4 card");
  fill_text(pInfo->serialNumber, sizeof pInfo->serialNumber, serial);
  pInfo->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG |
                 pin_flags(slot);
  CK_ULONG all = 0, read_write = 0;
  {
    // The slot's lock does not cover the session table, which calls on other slots may be
    // changing. One read-write and two read-only sessions count as 3 and 1.
    std::lock_guard<std::mutex> table(m.table);
    for (const auto& entry : m.sessions) {
      if (entry.second.slot != slotID) continue;
      ++all;
      if (entry.second.flags & CKF_RW_SESSION) ++read_write;
    }
  }
  pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  pInfo->ulSessionCount = all;
  pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  pInfo->ulRwSessionCount = read_write;
  // Both limits are the same because C_Login and C_SetPIN refuse a PIN of any other length.
  pInfo->ulMaxPinLen = kPinBytes;
  pInfo->ulMinPinLen = kPinBytes;
  pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->hardwareVersion = kVersion;
  pInfo->firmwareVersion = kVersion;
  std::memset(pInfo->utcTime, ' ', sizeof pInfo->utcTime);  // no clock on the card
  return CKR_OK;
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                         CK_ULONG_PTR pulCount) {
  CK_RV rv = check_slot(slotID);
  if (rv != CKR_OK) return rv;
  if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
  bool done = false;
  rv = output_room(pMechanismList, pulCount, kListedMechanismCount, done);
  if (done) return rv;
  for (std::size_t i = 0; i < kListedMechanismCount; ++i) pMechanismList[i] = listed_mechanism(i);
  *pulCount = kListedMechanismCount;
  return CKR_OK;
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  CK_RV rv = check_slot(slotID);
  if (rv != CKR_OK) return rv;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  if (find_digest_mechanism(type) != nullptr) {
    // Computed by the module, not the card; no key.
    pInfo->ulMinKeySize = 0;
    pInfo->ulMaxKeySize = 0;
    pInfo->flags = CKF_DIGEST;
    return CKR_OK;
  }
  if (type != kKeyPairMechanism && find_mechanism(type) == nullptr) return CKR_MECHANISM_INVALID;
  pInfo->ulMinKeySize = kModulusBytes * 8;
  pInfo->ulMaxKeySize = kModulusBytes * 8;
  pInfo->flags =
      CKF_HW | (type == kKeyPairMechanism ? CKF_GENERATE_KEY_PAIR : CKF_SIGN | CKF_VERIFY);
  return CKR_OK;
}

}  // extern "C"
