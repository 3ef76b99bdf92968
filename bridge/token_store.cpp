// The bridge's store: the card's state is a data object of the bridge's own
// application on the token, written anew on every change (the new object
// first, with the next generation number, then the old one removed), so
// that a crash leaves the old state or the new one and a load takes the
// newest sound one. A token that keeps no data objects has the state in an
// image on the host instead, named by its serial number; its keys stay on
// the token. A lock file per token on the host keeps other
// processes out from the load to the save: the token's own locking guards
// single calls, not a read followed by a write.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "bridge/bridge_config.h"
#include "bridge/host_files.h"
#include "bridge/token.h"
#include "bridge/token_objects.h"
#include "sim/card_crypto.h"
#include "sim/card_image.h"
#include "sim/card_lock.h"
#include "sim/card_store.h"

namespace sim {

namespace {

using bridge::TokenDevice;

constexpr std::size_t kGenerationBytes = 8;

std::uint64_t Generation[bridge::kDevices];

// A file name from the token's serial number: letters, digits, '-', '_'.
std::string TokenFileName(const TokenDevice& token) {
  std::string name;
  for (char c : token.serial) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  return "token-" + name;
}

std::string HostImagePath(const TokenDevice& token) {
  std::string folder = bridge::HostFolder();
  return folder.empty() ? folder : folder + bridge::kPathSeparator + TokenFileName(token) + ".vcard";
}

// Answers that mean the token keeps no data objects of this kind.
bool RefusesDataObjects(CK_RV rv) {
  return rv == CKR_TEMPLATE_INCONSISTENT || rv == CKR_TEMPLATE_INCOMPLETE ||
         rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_VALUE_INVALID ||
         rv == CKR_FUNCTION_NOT_SUPPORTED || rv == CKR_DEVICE_MEMORY;
}

// A blank card whose serial number and TM data follow from the token, so
// that it stays the same card before anything is written to it.
void BlankCard(unsigned device, const TokenDevice& token, Card& card) {
  card = Card();
  std::string seed = std::string(bridge::kApplication) + '\n' + token.serial + '\n' + token.label;
  std::array<std::uint8_t, 32> digest =
      Sha256(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  std::memcpy(card.serial.data(), digest.data(), card.serial.size());
  card.tmData = {'V', 'T', 'M', static_cast<std::uint8_t>('0' + device)};
  std::memcpy(card.tmData.data() + 4, digest.data() + 8, card.tmData.size() - 4);
  AddFixedFiles(card);
}

std::uint64_t GenerationOf(const Bytes& value) {
  std::uint64_t generation = 0;
  for (std::size_t i = 0; i < kGenerationBytes; ++i) generation = (generation << 8) | value[i];
  return generation;
}

Bytes Stripped(const Bytes& number) {
  std::size_t start = 0;
  while (start < number.size() && number[start] == 0) ++start;
  return Bytes(number.begin() + static_cast<std::ptrdiff_t>(start), number.end());
}

// Whether a key pair object on the token is the one the card holds.
bool CardHoldsPair(const Card& card, const TokenDevice& token, CK_OBJECT_HANDLE object) {
  Bytes id, modulus;
  if (!bridge::ReadAttribute(token, object, CKA_ID, id) || id.size() != 1) return false;
  if (!bridge::ReadAttribute(token, object, CKA_MODULUS, modulus)) return false;
  for (const RsaKey& key : card.rsaKeys) {
    if (key.index != id[0] || !key.hasPrivate) continue;
    return Stripped(modulus) == Stripped(Bytes(key.modulus.begin(), key.modulus.end()));
  }
  return false;
}

// Removes the key pairs that the card no longer holds: replaced, overwritten
// by a public key, erased. Private keys are visible once the PIN is
// verified; until then theirs wait for a later save.
void DropStalePairs(const Card& card, const TokenDevice& token) {
  const CK_OBJECT_CLASS classes[] = {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY};
  for (CK_OBJECT_CLASS objectClass : classes) {
    for (CK_OBJECT_HANDLE object : bridge::FindObjects(token, objectClass, bridge::kKeyLabel)) {
      if (!CardHoldsPair(card, token, object)) {
        token.functions->C_DestroyObject(token.session, object);
      }
    }
  }
}

}  // namespace

// The process environment itself: on Windows the C runtime's copy misses
// variables set after the process started.
std::string EnvironmentValue(const char* name) {
#if defined(_WIN32)
  char buffer[1024];
  DWORD length = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  if (length == 0 || length >= sizeof(buffer)) return std::string();
  return std::string(buffer, length);
#else
  const char* value = std::getenv(name);
  return (value != nullptr) ? std::string(value) : std::string();
#endif
}

Status LockCard(unsigned device, CardLock& lock) {
  lock.handle = -1;
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  std::string folder = bridge::HostFolder();
  if (folder.empty() || !bridge::MakeHostFolders(folder)) return kImageIoFailure;
  std::string path = folder + bridge::kPathSeparator + TokenFileName(*token) + ".lock";
  std::intptr_t file = bridge::LockHostFile(path);
  if (file == -1) return kImageIoFailure;
  lock.handle = file;
  return kOk;
}

void UnlockCard(CardLock& lock) {
  bridge::UnlockHostFile(lock.handle);
  lock.handle = -1;
}

Status LoadCard(unsigned device, Card& card) {
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  std::vector<CK_OBJECT_HANDLE> states = bridge::FindObjects(*token, CKO_DATA, bridge::kStateLabel);
  Generation[device] = 0;
  if (states.empty()) {
    // A token without data objects: the state is an image on the host.
    Bytes image;
    bool missing = false;
    std::string path = HostImagePath(*token);
    if (!path.empty() && bridge::ReadHostFile(path, image, missing)) {
      Status status = DecodeCard(image, card);
      std::fill(image.begin(), image.end(), 0);
      return status;
    }
    if (!missing) return kImageIoFailure;
    BlankCard(device, *token, card);
    return kOk;
  }
  bool found = false;
  for (CK_OBJECT_HANDLE object : states) {
    Bytes value;
    if (!bridge::ReadAttribute(*token, object, CKA_VALUE, value)) continue;
    if (value.size() <= kGenerationBytes) continue;
    std::uint64_t generation = GenerationOf(value);
    if (found && generation <= Generation[device]) continue;
    Bytes image(value.begin() + kGenerationBytes, value.end());
    Card decoded;
    if (DecodeCard(image, decoded) != kOk) continue;
    card = decoded;
    Generation[device] = generation;
    found = true;
  }
  return found ? kOk : kDamagedImage;
}

// The token is the card: a device always holds one, blank until the first
// state object is written (a device whose token session is gone answers
// "not open" when its card is locked).
bool CardImageExists(unsigned) { return true; }

Status LoadOrBlankCard(unsigned device, Card& card) { return LoadCard(device, card); }

Status SaveCard(unsigned device, const Card& card) {
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  // The PIN is the token's, and so are unblocking and reloading (its SO
  // PIN): their key records keep the header and the counter, not the values.
  Card stored = card;
  for (CardKey& key : stored.keys) {
    if (key.kind == kPassphraseKind && key.number == 0) {
      key.material.assign(kStoredPassphraseBytes, 0);
    } else if (key.kind == kUnblockKind || key.kind == kReloadKind) {
      std::fill(key.material.begin(), key.material.end(), 0);
    }
  }
  std::uint64_t generation = Generation[device] + 1;
  Bytes value(kGenerationBytes);
  for (std::size_t i = 0; i < kGenerationBytes; ++i) {
    value[i] = static_cast<std::uint8_t>(generation >> (8 * (kGenerationBytes - 1 - i)));
  }
  Bytes image = EncodeCard(stored);
  value.insert(value.end(), image.begin(), image.end());

  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // Public to the token's users: the card answers reads before its PIN.
  CK_ATTRIBUTE object[] = {
      {CKA_CLASS, &dataClass, sizeof(dataClass)},
      {CKA_TOKEN, &yes, sizeof(yes)},
      {CKA_PRIVATE, &no, sizeof(no)},
      {CKA_MODIFIABLE, &yes, sizeof(yes)},
      {CKA_LABEL, const_cast<char*>(bridge::kStateLabel), std::strlen(bridge::kStateLabel)},
      {CKA_APPLICATION, const_cast<char*>(bridge::kApplication), std::strlen(bridge::kApplication)},
      {CKA_VALUE, value.data(), value.size()},
  };
  CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
  CK_FUNCTION_LIST_PTR f = token->functions;
  CK_RV rv = f->C_CreateObject(token->session, object, sizeof(object) / sizeof(object[0]), &made);
  if (rv != CKR_OK && RefusesDataObjects(rv)) {
    std::string path = HostImagePath(*token);
    bool written = !path.empty() && bridge::ReplaceHostFile(path, image);
    std::fill(image.begin(), image.end(), 0);
    if (!written) return kImageIoFailure;
    DropStalePairs(card, *token);
    return kOk;
  }
  if (rv != CKR_OK) return kImageIoFailure;
  Generation[device] = generation;
  for (CK_OBJECT_HANDLE old : bridge::FindObjects(*token, CKO_DATA, bridge::kStateLabel)) {
    if (old != made) f->C_DestroyObject(token->session, old);
  }
  DropStalePairs(card, *token);
  return kOk;
}

}  // namespace sim
