// The 39 driver entry points of the virtual card. Each takes the module's
// lock and the card's lock across processes, loads the card of its device
// byte, works on it and saves it when it changed, so that every answer
// reflects the image on disk and no process works on a stale copy.
#include <cstdint>
#include <cstring>
#include <mutex>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "sim/card_back_end.h"
#include "sim/card_crypto.h"
#include "sim/card_lock.h"
#include "sim/card_model.h"
#include "sim/card_passphrases.h"
#include "sim/card_session.h"
#include "sim/card_store.h"
#include "sim/sim_status.h"

// The entry points are declared by the driver interface, which the compiler
// holds every definition here to; softcert.def exports them on Windows.
#define VELKOR4_DRIVER_MODULE
#if defined(_WIN32)
#define VK_DRIVER_EXPORT
#endif
#include "include/velkor4_driver.h"

#define SIM_CALL VK_DRIVER_CALL
#if defined(_WIN32)
#define SIM_EXPORT extern "C"
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace sim;
using u8 = std::uint8_t;
using u32 = std::uint32_t;

namespace {

constexpr unsigned kDevices = 10;
constexpr u8 kUkFile = 0x0B;  // the UK identity record keys the UEA stream
constexpr std::size_t kIdentityRecordBytes = 18;
constexpr std::size_t kKeyHeaderBytes = 5;
constexpr std::size_t kPkcs1Overhead = 11;
constexpr std::size_t kMaxChallenge = 16;

using PassphraseDescriptor = VK_PASSPHRASE_DESCRIPTOR;
using RsaPublicKeyRecord = VK_RSA_PUBLIC_KEY_RECORD;

// One lock per device: cards of different devices work side by side.
std::mutex Mutexes[kDevices];
Session Sessions[kDevices];
constexpr u8 kIdentityFile = 0x01;  // record 1: the card ID

u8 Low8(u32 value) { return static_cast<u8>(value & 0xFF); }
Outcome Done(Status status) { return {status, false}; }
Outcome Changed(Status status) { return {status, status == kOk}; }

// Holds the card's lock for as long as it lives; under the device's mutex.
struct HeldCard {
  explicit HeldCard(u8 number) : device(number) {}
  Status Take() { return LockCard(device, lock); }
  ~HeldCard() { UnlockCard(lock); }
  u8 device;
  CardLock lock;
};

#if !defined(_WIN32)
// Around fork the prepare handler takes every device's mutex, so that no
// thread is inside the card (nor inside a token module, whose own locks a
// child would find held for good) while the process is copied, and both
// processes release them. Where devices do not survive a fork (a token's
// sessions are the parent's), the child then finds every device closed.
// The mutexes are held across nothing but the card's own work, its lock
// file (a bounded wait) and the token module's calls.
void LockDevicesBeforeFork() {
  for (std::mutex& mutex : Mutexes) mutex.lock();
}
void UnlockDevicesAfterFork() {
  for (std::mutex& mutex : Mutexes) mutex.unlock();
}
void ResetDevicesInChild() {
  if (!DevicesSurviveFork()) {
    for (Session& session : Sessions) session = Session();
  }
  UnlockDevicesAfterFork();
}
__attribute__((constructor)) void RegisterForkHandlers() {
  pthread_atfork(LockDevicesBeforeFork, UnlockDevicesAfterFork, ResetDevicesInChild);
}
#endif

// How an operation meets a device without a card image: every one answers
// "no card" and creates nothing, except the erase that begins issuing,
// which starts from a blank card and so puts one in the device.
enum class Missing { kNoCard, kBlankCard };

// Which card an image holds: its serial number (new for every image made)
// and its ID record, as far as it has one.
Bytes CardIdentity(Card& card) {
  Bytes identity(card.serial.begin(), card.serial.end());
  if (CardFile* file = FindFileByNumber(card, kIdentityFile)) {
    u8 record[kIdentityRecordBytes] = {};
    if (ReadRecord(*file, 1, sizeof(record), record) == kOk) {
      identity.insert(identity.end(), record, record + sizeof(record));
    }
  }
  return identity;
}

// A card swapped under a session has never seen the session's PIN: the
// security state ends. The session's own changes are its card still.
void FollowCard(Session& session, Card& card) {
  Bytes identity = CardIdentity(card);
  if (identity != session.identity) ClearSecurityState(session);
  session.identity = identity;
}

// Runs an operation on the card of an open session and saves what it
// changed. The operation gets a way to save the card before it answers
// (the passphrase checks store their lowered counters that way).
template <typename Operation>
u32 OnCardStoring(u32 device, Operation operation, Missing missing = Missing::kNoCard) {
  u8 number = Low8(device);
  if (number >= kDevices) return kDeviceNotOpen;
  std::lock_guard<std::mutex> lock(Mutexes[number]);
  if (!Sessions[number].open) return kDeviceNotOpen;
  // Checked before the lock, whose file would be the first thing created.
  if (missing == Missing::kNoCard && !CardImageExists(number)) return kNoCard;
  HeldCard held(number);
  Status status = held.Take();
  if (status != kOk) return status;
  Card card;
  status = (missing == Missing::kBlankCard) ? LoadOrBlankCard(number, card) : LoadCard(number, card);
  if (status != kOk) return status;
  FollowCard(Sessions[number], card);
  StoreCard store = [number](const Card& now) { return SaveCard(number, now); };
  Outcome outcome = operation(card, Sessions[number], store);
  if (outcome.changed) {
    Status saved = SaveCard(number, card);
    if (saved != kOk) return saved;
    Sessions[number].identity = CardIdentity(card);
  }
  return outcome.status;
}

template <typename Operation>
u32 OnCard(u32 device, Operation operation, Missing missing = Missing::kNoCard) {
  return OnCardStoring(
      device, [&](Card& card, Session& session, const StoreCard&) { return operation(card, session); },
      missing);
}

// Runs an operation that only reads the card: it takes the card's lock only
// where that lock's file is already there, and never saves.
template <typename Operation>
u32 OnCardReading(u32 device, Operation operation) {
  u8 number = Low8(device);
  if (number >= kDevices) return kDeviceNotOpen;
  std::lock_guard<std::mutex> lock(Mutexes[number]);
  if (!Sessions[number].open) return kDeviceNotOpen;
  if (!CardImageExists(number)) return kNoCard;
  HeldCard held(number);
  Status status = LockCardForReading(number, held.lock);
  if (status != kOk) return status;
  Card card;
  status = LoadCard(number, card);
  if (status != kOk) return status;
  FollowCard(Sessions[number], card);
  return operation(card);
}

// Entry points that need the session only, not the card.
template <typename Operation>
u32 OnSession(u32 device, Operation operation) {
  u8 number = Low8(device);
  if (number >= kDevices) return kDeviceNotOpen;
  std::lock_guard<std::mutex> lock(Mutexes[number]);
  if (!Sessions[number].open) return kDeviceNotOpen;
  return operation(Sessions[number]);
}

// Stores bytes at an address that travels in a 32-bit argument. Only a
// 32-bit process can receive one that way; elsewhere the bytes are reachable
// through readACdata.
void StoreAtAddress(u32 address, const u8* data, std::size_t length) {
  if constexpr (sizeof(void*) == sizeof(u32)) {
    if (address != 0)
      std::memcpy(reinterpret_cast<u8*>(static_cast<std::uintptr_t>(address)), data, length);
  } else {
    (void)address;
    (void)data;
    (void)length;
  }
}

// A public key from an RsaPublicKeyRecord: a 1024-bit modulus block and an
// exponent block of 1 to 64 bits.
Status ReadPublicKey(const void* pointer, u8 modulus[kRsaBytes], Bytes& exponent) {
  const auto* record = static_cast<const RsaPublicKeyRecord*>(pointer);
  if (record == nullptr || record->modulus == nullptr || record->exponent == nullptr) {
    return kNullArgument;
  }
  unsigned modulusBits = (static_cast<unsigned>(record->modulus[0]) << 8) | record->modulus[1];
  if (modulusBits != kRsaBytes * 8) return kOutOfRange;
  std::memcpy(modulus, record->modulus + 2, kRsaBytes);
  if ((modulus[0] & 0x80) == 0) return kOutOfRange;
  unsigned exponentBits = (static_cast<unsigned>(record->exponent[0]) << 8) | record->exponent[1];
  if (exponentBits == 0 || exponentBits > kMaxExponentBytes * 8) return kOutOfRange;
  exponent.assign(record->exponent + 2, record->exponent + 2 + (exponentBits + 7) / 8);
  return kOk;
}

// Removes PKCS#1 v1.5 block type 1 padding where the block carries it.
std::size_t UnpaddedStart(const u8 block[kRsaBytes]) {
  if (block[0] != 0x00 || block[1] != 0x01) return 0;
  std::size_t i = 2;
  while (i < kRsaBytes && block[i] == 0xFF) ++i;
  if (i < 10 || i >= kRsaBytes || block[i] != 0x00) return 0;
  return i + 1;
}

Status DeliverPublicResult(const u8 block[kRsaBytes], u8* out, u32* outLength) {
  std::size_t start = UnpaddedStart(block);
  std::memcpy(out, block + start, kRsaBytes - start);
  *outLength = static_cast<u32>(kRsaBytes - start);
  return kOk;
}

Status PublicOperation(const u8 modulus[kRsaBytes], const Bytes& exponent, const u8* in,
                       u32 inLength, u8* out, u32* outLength) {
  if (in == nullptr || out == nullptr || outLength == nullptr) return kNullArgument;
  if (inLength != kRsaBytes) return kOutOfRange;
  u8 block[kRsaBytes];
  Status status = RsaPublic(modulus, exponent, in, block);
  if (status == kOk) status = DeliverPublicResult(block, out, outLength);
  return status;
}

// The 16-byte UEA key: bytes 2 to 17 of a record of the form of the UK
// identity record (tag, length, value).
Status UeaKey(Card& card, u8 file, u8 record, u8 key[16]) {
  CardFile* keyFile = FindFileByNumber(card, file);
  if (keyFile == nullptr) return kNoSuchFile;
  u8 buffer[kIdentityRecordBytes];
  Status status = ReadRecord(*keyFile, record, sizeof(buffer), buffer);
  if (status == kOk) std::memcpy(key, buffer + 2, 16);
  std::memset(buffer, 0, sizeof(buffer));
  return status;
}

}  // namespace

// ---- reader and session ---------------------------------------------------
SIM_EXPORT u32 SIM_CALL InitCommA(u32 device, u32* mode) {
  (void)mode;  // the library's value 2 carries nothing for this reader
  u8 number = Low8(device);
  if (number >= kDevices) return kOutOfRange;
  std::lock_guard<std::mutex> lock(Mutexes[number]);
  if (!CryptoReady()) return kCryptoFailure;
  Status status = OpenDevice(number);
  if (status != kOk) return status;
  // A device without a card image is a reader without a card: it opens,
  // and the operations on it answer kNoCard. One with an image is checked
  // here, so that a damaged image fails the open.
  Card card;
  if (CardImageExists(number)) {
    HeldCard held(number);
    status = LockCardForReading(number, held.lock);
    if (status == kOk) status = LoadCard(number, card);
    if (status != kOk && status != kNoCard) {
      CloseDevice(number);
      return status;
    }
  }
  Sessions[number] = Session();
  Sessions[number].open = true;
  Sessions[number].identity = CardIdentity(card);
  return kOk;
}

SIM_EXPORT u32 SIM_CALL closecom(u32 device) {
  u8 number = Low8(device);
  if (number >= kDevices) return kDeviceNotOpen;
  std::lock_guard<std::mutex> lock(Mutexes[number]);
  if (!Sessions[number].open) return kDeviceNotOpen;
  Sessions[number] = Session();
  CloseDevice(number);
  return kCloseOk;
}

SIM_EXPORT u32 SIM_CALL initAC(u32, u32, u32, u32, u32, u32 device) {
  return OnSession(device, [](Session&) { return u32{kOk}; });
}

// TM data byte a becomes b; c carries nothing for this reader.
SIM_EXPORT u32 SIM_CALL writeACdata(u32 a, u32 b, u32 c, u32 device) {
  (void)c;
  return OnCard(device, [&](Card& card, Session&) {
    if (Low8(a) >= kTmBytes) return Done(kOutOfRange);
    card.tmData[Low8(a)] = Low8(b);
    return Changed(kOk);
  });
}

// Selector 0: TM data; 1: the card's serial number; 2: the last challenge.
SIM_EXPORT u32 SIM_CALL readACdata(u32 selector, u32* length, u8* buffer, u32 device) {
  return OnCard(device, [&](Card& card, Session& session) {
    if (length == nullptr || buffer == nullptr) return Done(kNullArgument);
    const u8* data = nullptr;
    std::size_t size = 0;
    switch (Low8(selector)) {
      case 0:
        data = card.tmData.data(), size = card.tmData.size();
        break;
      case 1:
        data = card.serial.data(), size = card.serial.size();
        break;
      case 2:
        if (session.challenge.empty()) return Done(kNoChallenge);
        data = session.challenge.data(), size = session.challenge.size();
        break;
      default:
        return Done(kOutOfRange);
    }
    std::memcpy(buffer, data, size);
    *length = static_cast<u32>(size);
    return Done(kOk);
  });
}

SIM_EXPORT u32 SIM_CALL resetICcard(u32, u32, u32 device) {
  return OnCard(device, [](Card&, Session& session) {
    ClearSecurityState(session);
    return Done(kOk);
  });
}

SIM_EXPORT u32 SIM_CALL GetICCSN(u32 address, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    StoreAtAddress(address, card.serial.data(), card.serial.size());
    return Done(kOk);
  });
}

SIM_EXPORT u32 SIM_CALL SetICAuthenticionKey(u32 key, u32 device) {
  return OnSession(device, [&](Session& session) {
    session.authenticationKey = Low8(key);
    return u32{kOk};
  });
}

// The reader answers the card's last challenge with its key; the card
// accepts the answer once.
SIM_EXPORT u32 SIM_CALL ICExternalAuthenticion(u32 device) {
  return OnSession(device, [](Session& session) {
    if (session.challenge.empty()) return u32{kNoChallenge};
    session.challenge.clear();
    session.externallyAuthenticated = true;
    return u32{kOk};
  });
}

SIM_EXPORT u32 SIM_CALL GetChallenge(u32 length, u32 address, u32 device) {
  return OnSession(device, [&](Session& session) {
    std::size_t size = Low8(length);
    if (size == 0 || size > kMaxChallenge) return u32{kOutOfRange};
    session.challenge.assign(size, 0);
    RandomBytes(session.challenge.data(), size);
    StoreAtAddress(address, session.challenge.data(), size);
    return u32{kOk};
  });
}

// ---- passphrases ----------------------------------------------------------
SIM_EXPORT u32 SIM_CALL verifypassphrase(const PassphraseDescriptor* descriptor, u32 index, void* passOn,
                                         u32 device) {
  (void)passOn;  // of no fixed size: never written
  return OnCardStoring(device, [&](Card& card, Session& session, const StoreCard& store) {
    const auto* passphrase = static_cast<const PassphraseDescriptor*>(descriptor);
    if (passphrase == nullptr) return Done(kNullArgument);
    return CheckPassphrase(Low8(device), card, session, index, passphrase->data, passphrase->length,
                           store);
  });
}

SIM_EXPORT u32 SIM_CALL setpassphrase(const PassphraseDescriptor* current, u32 index, const PassphraseDescriptor* next,
                                      u32 device) {
  return OnCardStoring(device, [&](Card& card, Session& session, const StoreCard& store) {
    const auto* now = static_cast<const PassphraseDescriptor*>(current);
    const auto* then = static_cast<const PassphraseDescriptor*>(next);
    if (now == nullptr || then == nullptr) return Done(kNullArgument);
    return ChangeCardPassphrase(Low8(device), card, session, Low8(index), now->data, now->length,
                                then->data, then->length, store);
  });
}

SIM_EXPORT u32 SIM_CALL changepin(const u8* oldPin, u32 oldLength, const u8* newPin, u32 newLength,
                                  u32 device) {
  return OnCardStoring(device, [&](Card& card, Session& session, const StoreCard& store) {
    if (oldLength > 0xFF) return Done(kOutOfRange);
    return ChangeCardPassphrase(Low8(device), card, session, 0, oldPin, oldLength, newPin,
                                newLength, store);
  });
}

// pinunblock (unblock code, new PIN, length): the code is the first length
// bytes of key 0 of kind 0x37.
SIM_EXPORT u32 SIM_CALL pinunblock(const u8* code, const u8* newPin, u32 length, u32 device) {
  return OnCardStoring(device, [&](Card& card, Session& session, const StoreCard& store) {
    return ResetCardPin(Low8(device), card, session, kUnblockKind, code, newPin, length, store);
  });
}

// Reloadpin (reload code, new PIN, length): the code is the first length
// bytes of key 0 of kind 0x38.
SIM_EXPORT u32 SIM_CALL Reloadpin(const u8* code, const u8* newPin, u32 length, u32 device) {
  return OnCardStoring(device, [&](Card& card, Session& session, const StoreCard& store) {
    return ResetCardPin(Low8(device), card, session, kReloadKind, code, newPin, length, store);
  });
}

// ---- file system ----------------------------------------------------------
SIM_EXPORT u32 SIM_CALL createfile(u32 fileId, u32 length, const u8* attributes, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    return Changed(
        CreateFile(card, static_cast<std::uint16_t>(fileId & 0xFFFF), attributes, Low8(length)));
  });
}

// The card has one directory level: the master file 0x3F00, or a directory
// file created with kind 0x3F.
SIM_EXPORT u32 SIM_CALL selectDF(u32 directory, u32 device) {
  return OnCard(device, [&](Card& card, Session& session) {
    std::uint16_t id = static_cast<std::uint16_t>(directory & 0xFFFF);
    CardFile* file = FindFile(card, id);
    if (id != 0x3F00 && (file == nullptr || file->attributes[0] != kDirectory)) {
      return Done(kNoSuchFile);
    }
    session.selectedFile = -1;
    return Done(kOk);
  });
}

// selectfile (a, b, file): with b zero, the file whose identifier is file or
// ends in that byte; otherwise exactly (b << 8) | file. a carries nothing.
SIM_EXPORT u32 SIM_CALL selectfile(u32 a, u32 b, u32 file, u32 device) {
  (void)a;
  return OnCard(device, [&](Card& card, Session& session) {
    CardFile* found = Low8(b) == 0
                          ? FindFileByNumber(card, Low8(file))
                          : FindFile(card, static_cast<std::uint16_t>((Low8(b) << 8) | Low8(file)));
    if (found == nullptr) return Done(kNoSuchFile);
    session.selectedFile = found->id;
    return Done(kOk);
  });
}

SIM_EXPORT u32 SIM_CALL erasedf(u32 device) {
  return OnCard(
      device,
      [](Card& card, Session& session) {
        EraseCard(card);
        ClearSecurityState(session);
        return Changed(kOk);
      },
      Missing::kBlankCard);
}

SIM_EXPORT u32 SIM_CALL updatebin(u32 length, const u8* data, u32 device) {
  return OnCard(device, [&](Card& card, Session& session) {
    if (session.selectedFile < 0) return Done(kNoFileSelected);
    CardFile* file = FindFile(card, static_cast<std::uint16_t>(session.selectedFile));
    if (file == nullptr) return Done(kNoFileSelected);
    return Changed(UpdateBinary(*file, data, length));
  });
}

SIM_EXPORT u32 SIM_CALL readbin(u32 length, u8* buffer, u32 device) {
  return OnCard(device, [&](Card& card, Session& session) {
    if (session.selectedFile < 0) return Done(kNoFileSelected);
    CardFile* file = FindFile(card, static_cast<std::uint16_t>(session.selectedFile));
    if (file == nullptr) return Done(kNoFileSelected);
    return Done(ReadBinary(*file, length, buffer));
  });
}

SIM_EXPORT u32 SIM_CALL appendrec(u32 file, u32 length, const u8* record, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    CardFile* found = FindFileByNumber(card, Low8(file));
    if (found == nullptr) return Done(kNoSuchFile);
    return Changed(AppendRecord(*found, record, Low8(length)));
  });
}

SIM_EXPORT u32 SIM_CALL readrec(u32 file, u32 record, u32 length, u8* buffer, u32 device) {
  return OnCardReading(device, [&](Card& card) {
    CardFile* found = FindFileByNumber(card, Low8(file));
    if (found == nullptr) return u32{kNoSuchFile};
    return u32{ReadRecord(*found, Low8(record), Low8(length), buffer)};
  });
}

SIM_EXPORT u32 SIM_CALL writerec(u32 file, u32 record, u32 length, const u8* data, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    CardFile* found = FindFileByNumber(card, Low8(file));
    if (found == nullptr) return Done(kNoSuchFile);
    return Changed(WriteRecord(*found, Low8(record), data, Low8(length)));
  });
}

// Adds the record as the newest of a cyclic file, with a running number
// (1 to 255, never 0) in byte 1 so that the log counts it as an entry.
SIM_EXPORT u32 SIM_CALL WriteLogRec(u32 file, u32 length, const u8* record, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    if (record == nullptr) return Done(kNullArgument);
    CardFile* found = FindFileByNumber(card, Low8(file));
    if (found == nullptr) return Done(kNoSuchFile);
    if (found->attributes[0] != kCyclicRecords) return Done(kWrongFileKind);
    if (length != LongestRecord(*found) || length < 2) return Done(kOutOfRange);
    Bytes entry(record, record + length);
    card.logSequence = card.logSequence >= 255 ? 1 : static_cast<u8>(card.logSequence + 1);
    entry[1] = card.logSequence;
    return Changed(AppendRecord(*found, entry.data(), entry.size()));
  });
}

// ---- keys -----------------------------------------------------------------
SIM_EXPORT u32 SIM_CALL createkey(u32 key, u32 length, const u8* record, u32 device) {
  return OnCardStoring(device, [&](Card& card, Session& session, const StoreCard& store) {
    if (record == nullptr) return Done(kNullArgument);
    std::size_t size = Low8(length);
    if (size <= kKeyHeaderBytes || size > kKeyHeaderBytes + kMaxKeyMaterial) {
      return Done(kOutOfRange);
    }
    CardKey made;
    made.kind = record[0];
    made.number = Low8(key);
    std::memcpy(made.header.data(), record, kKeyHeaderBytes);
    if (made.kind == kPassphraseKind) {
      Status status = AcceptPassphrase(Low8(device), card, made.number, record + kKeyHeaderBytes,
                                       size - kKeyHeaderBytes, store);
      if (status == kOk) {
        status = StorePassphrase(record + kKeyHeaderBytes, size - kKeyHeaderBytes, made.material);
      }
      if (status != kOk) return Done(status);
      session.verified.reset(made.number);
    } else {
      made.material.assign(record + kKeyHeaderBytes, record + size);
    }
    return Changed(StoreKey(card, made));
  });
}

// writekey (kind, key number, length, material).
SIM_EXPORT u32 SIM_CALL writekey(u32 kind, u32 key, u32 length, const u8* data, u32 device) {
  return OnCardStoring(device, [&](Card& card, Session& session, const StoreCard& store) {
    if (data == nullptr) return Done(kNullArgument);
    if (length == 0 || length > kMaxKeyMaterial) return Done(kOutOfRange);
    if (Low8(kind) == kPassphraseKind) {
      session.verified.reset(Low8(key));
      Status status = AcceptPassphrase(Low8(device), card, Low8(key), data, length, store);
      if (status != kOk) return Done(status);
      return Changed(SetPassphrase(card, Low8(key), data, length));
    }
    CardKey made;
    made.kind = Low8(kind);
    made.number = Low8(key);
    made.header = {made.kind, 0, 0, 0, 0};
    made.material.assign(data, data + length);
    return Changed(StoreKey(card, made));
  });
}

// ---- RSA ------------------------------------------------------------------
SIM_EXPORT u32 SIM_CALL RsaGeneratekey(u32 key, RsaPublicKeyRecord* publicKey, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    auto* record = static_cast<RsaPublicKeyRecord*>(publicKey);
    if (record == nullptr || record->modulus == nullptr || record->exponent == nullptr) {
      return Done(kNullArgument);
    }
    RsaKey made;
    made.index = Low8(key);
    Status status = GenerateCardKey(Low8(device), made);
    if (status == kOk) status = StoreRsaKey(card, made);
    WipeRsaPrivate(made);
    if (status != kOk) return Done(status);
    record->modulus[0] = static_cast<u8>((kRsaBytes * 8) >> 8);
    record->modulus[1] = static_cast<u8>((kRsaBytes * 8) & 0xFF);
    std::memcpy(record->modulus + 2, made.modulus.data(), kRsaBytes);
    unsigned bits = static_cast<unsigned>(made.exponent.size()) * 8;
    for (u8 top = made.exponent[0]; (top & 0x80) == 0; top = static_cast<u8>(top << 1)) --bits;
    record->exponent[0] = static_cast<u8>(bits >> 8);
    record->exponent[1] = static_cast<u8>(bits & 0xFF);
    std::memcpy(record->exponent + 2, made.exponent.data(), made.exponent.size());
    return Changed(kOk);
  });
}

SIM_EXPORT u32 SIM_CALL writePblicKey(u32 key, const RsaPublicKeyRecord* publicKey, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    RsaKey made;
    made.index = Low8(key);
    Status status = ReadPublicKey(publicKey, made.modulus.data(), made.exponent);
    if (status != kOk) return Done(status);
    return Changed(StoreRsaKey(card, made));
  });
}

// Inputs shorter than the modulus get PKCS#1 v1.5 block type 1 padding; a
// full 128-byte block is used as it stands and must lie below the modulus.
SIM_EXPORT u32 SIM_CALL rsaPrivateEncrypt(u32 key, const u8* in, u32 inLength, u8* out,
                                          u32* outLength, u32 device) {
  return OnCard(device, [&](Card& card, Session& session) {
    if ((in == nullptr && inLength != 0) || out == nullptr || outLength == nullptr) {
      return Done(kNullArgument);
    }
    if (!session.verified.test(0)) return Done(kNotVerified);
    RsaKey* signer = FindRsaKey(card, Low8(key));
    if (signer == nullptr || !signer->hasPrivate) return Done(kNoSuchKey);
    u8 block[kRsaBytes];
    if (inLength == kRsaBytes) {
      std::memcpy(block, in, kRsaBytes);
    } else if (inLength <= kRsaBytes - kPkcs1Overhead) {
      std::size_t fill = kRsaBytes - 3 - inLength;
      block[0] = 0x00;
      block[1] = 0x01;
      std::memset(block + 2, 0xFF, fill);
      block[2 + fill] = 0x00;
      if (inLength != 0) std::memcpy(block + 3 + fill, in, inLength);
    } else {
      return Done(kOutOfRange);
    }
    Status status = PrivateCardOperation(Low8(device), *signer, block, out);
    if (status == kOk) *outLength = kRsaBytes;
    return Done(status);
  });
}

SIM_EXPORT u32 SIM_CALL rsaPublicDecrypt(const RsaPublicKeyRecord* publicKey, const u8* in, u32 inLength, u8* out,
                                         u32* outLength, u32 device) {
  return OnCard(device, [&](Card&, Session&) {
    u8 modulus[kRsaBytes];
    Bytes exponent;
    Status status = ReadPublicKey(publicKey, modulus, exponent);
    if (status != kOk) return Done(status);
    return Done(PublicOperation(modulus, exponent, in, inLength, out, outLength));
  });
}

SIM_EXPORT u32 SIM_CALL rsaPublicDecryptUsePKFile(u32 keyFile, const u8* in, u32 inLength, u8* out,
                                                  u32* outLength, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    RsaKey* key = FindRsaKey(card, Low8(keyFile));
    if (key == nullptr) return Done(kNoSuchKey);
    return Done(PublicOperation(key->modulus.data(), key->exponent, in, inLength, out, outLength));
  });
}

// ---- UEA ------------------------------------------------------------------
// getlsUseK (file, record, key length, parameter, length, out): length bytes
// of AES-128-CTR keystream under the value of that record (the UK record).
SIM_EXPORT u32 SIM_CALL getlsUseK(u32 file, u32 record, u32 keyLength, u32 parameter, u32 length,
                                  u8* out, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    if (keyLength != 16) return Done(kOutOfRange);
    u8 key[16];
    Status status = UeaKey(card, Low8(file), Low8(record), key);
    if (status != kOk) return Done(status);
    std::int32_t count = static_cast<std::int32_t>(length);
    if (count > 0) {
      if (out == nullptr) return Done(kNullArgument);
      std::memset(out, 0, static_cast<std::size_t>(count));
      status = ApplyKeystream(key, parameter, out, static_cast<std::size_t>(count));
    }
    std::memset(key, 0, sizeof(key));
    return Done(status);
  });
}

// The card's own cipher: the same keystream as getlsUseK with the UK record,
// combined with the input. The byte count goes to the scratch value.
SIM_EXPORT u32 SIM_CALL UEAEncryptDecrypt(u32 parameter, const u8* in, u32 length, u8* out,
                                          u32* scratch, u32 device) {
  return OnCard(device, [&](Card& card, Session&) {
    u8 key[16];
    Status status = UeaKey(card, kUkFile, 1, key);
    if (status != kOk) return Done(status);
    std::int32_t count = static_cast<std::int32_t>(length);
    std::size_t size = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (size != 0) {
      if (in == nullptr || out == nullptr) return Done(kNullArgument);
      std::memmove(out, in, size);
      status = ApplyKeystream(key, parameter, out, size);
    }
    std::memset(key, 0, sizeof(key));
    if (status == kOk && scratch != nullptr) *scratch = static_cast<u32>(size);
    return Done(status);
  });
}

// ---- the virtual card's own -----------------------------------------------
// Tries left of key (kind, 0), for messages that tell the user how many
// remain; needs no session, so that it can be asked after any answer.
SIM_EXPORT u32 SIM_CALL VelkorSimTriesLeft(u32 kind, u32 device) {
  u8 number = Low8(device);
  if (number >= kDevices) return VELKOR_SIM_TRIES_UNKNOWN;
  std::lock_guard<std::mutex> lock(Mutexes[number]);
  HeldCard held(number);
  if (held.Take() != kOk) return VELKOR_SIM_TRIES_UNKNOWN;
  Card card;
  if (LoadCard(number, card) != kOk) return VELKOR_SIM_TRIES_UNKNOWN;
  if (const CardKey* key = FindKey(card, Low8(kind), 0)) {
    return CardTriesLeft(number, Low8(kind), key->triesLeft);
  }
  if (Low8(kind) == kPassphraseKind) return card.transportTries[0];
  return VELKOR_SIM_TRIES_UNKNOWN;
}

// ---- entry points this card does not provide ------------------------------
// The library resolves them but never calls them; their argument lists are
// not fixed, so they take the device byte alone and refuse.
SIM_EXPORT u32 SIM_CALL unlockphrase(u32) { return kNotSupported; }
SIM_EXPORT u32 SIM_CALL createDF(u32) { return kNotSupported; }
SIM_EXPORT u32 SIM_CALL readbinwithoffset(u32) { return kNotSupported; }
SIM_EXPORT u32 SIM_CALL rsaPublicEncrypt(u32) { return kNotSupported; }
SIM_EXPORT u32 SIM_CALL rsaPrivateDecrypt(u32) { return kNotSupported; }
