// The module's state: its slots (one per configured port), the open
// sessions, and the one mutex that every entry point holds while it runs,
// so that the module may be used from several threads (the library's port
// table is shared by all ports, so the ports are not used side by side).
#pragma once

#include <gcrypt.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "pkcs11/card_library.h"
#include "pkcs11/certificate.h"
#include "pkcs11/p11.h"
#include "pkcs11/rsa_blocks.h"

namespace p11 {

// The certificate file that is read, and the key index that signs for it.
constexpr unsigned kCertificateFile = 4;
constexpr unsigned kSigningKey = 0;
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kPinBytes = 6;

// Object handles within a token: fixed, since a token holds three objects.
constexpr CK_OBJECT_HANDLE kCertificateHandle = 1;
constexpr CK_OBJECT_HANDLE kPublicKeyHandle = 2;
constexpr CK_OBJECT_HANDLE kPrivateKeyHandle = 3;

struct Operation {
  bool active = false;
  CK_MECHANISM_TYPE mechanism = 0;
  Padding padding = Padding::kPkcs1Type1;
  Hash hash = Hash::kNone;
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
};

struct Slot {
  unsigned port = 0;
  bool port_open = false;  // opened by this module, to be closed by it
  bool present = false;
  std::uint8_t id[kIdBytes] = {};
  bool logged_in = false;
  bool has_certificate = false;
  CardCertificate certificate;
  std::vector<std::uint8_t> key_id;  // CKA_ID: SHA-1 of the modulus
};

struct Module {
  std::mutex mutex;
  bool initialized = false;
  CardLibrary library;
  std::vector<Slot> slots;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  CK_SESSION_HANDLE last_handle = 0;
};

Module& module();

void end_operation(Operation& operation);

// Opens the port if needed and checks that a card answers ReadID; loads the
// certificate of a card seen for the first time. CKR_OK when the token is
// present, CKR_TOKEN_NOT_PRESENT when it is not (its sessions are then gone).
CK_RV refresh_slot(CK_SLOT_ID slot_id);

// The token went away or failed: sessions closed, logged out, port closed.
void drop_token(CK_SLOT_ID slot_id);

// After a card call failed with rv: a removed card or a card that no longer
// answers ReadID is dropped (CKR_DEVICE_REMOVED); other results pass.
CK_RV after_card_failure(CK_SLOT_ID slot_id, CK_RV rv);

// Ends the card's security state by reopening the port (logout).
void reset_card_session(CK_SLOT_ID slot_id);

// Blank-padded copy of text into a fixed field of the standard's structures.
void fill_text(CK_UTF8CHAR* field, std::size_t size, const char* text);

}  // namespace p11
