// The bridge's store: the card's state is a data object of the bridge's own
// application on the token, written anew on every change (the new object
// first, with the next generation number, then the old one removed), so
// that a crash leaves the old state or the new one and a load takes the
// newest sound one. After each write the bridge looks again: a state that
// outranks the new one (written from another machine meanwhile, or planted
// where it cannot be removed) makes the change fail, and the new object is
// taken back. Where the token refuses the object (it keeps no data
// objects, or only a logged-in user may create them and the PIN has not
// been presented), that state goes to an image on the host, with its
// generation; its keys stay on the token, and a load takes whichever of
// the two is newer.
//
// A lock file per token keeps other processes out from the load to the
// save: the token's own locking guards single calls, not a read followed by
// a write. It lives in one folder for every account of the machine, so
// that two accounts on one token are kept apart too, and it counts the
// changes made on this machine: a process that finds the count as it left
// it uses the state it loaded then, without asking the token (the token
// is asked again at least once a second, for changes made elsewhere).
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bridge/bridge_config.h"
#include "bridge/host_files.h"
#include "bridge/token.h"
#include "bridge/token_objects.h"
#include "bridge/token_report.h"
#include "bridge/token_store.h"
#include "sim/card_crypto.h"
#include "sim/card_image.h"
#include "sim/card_lock.h"
#include "sim/card_store.h"
#include "sim/durable_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <thread>
#endif

#ifndef VELKOR4_BRIDGE_LOCK_DIRECTORY
#define VELKOR4_BRIDGE_LOCK_DIRECTORY "/var/lock/velkor4-bridge"
#endif

namespace sim {

namespace {

using bridge::TokenDevice;

constexpr std::size_t kGenerationBytes = 8;
// Far beyond any number of changes, far below a wrap of the counter.
constexpr std::uint64_t kMaxGeneration = (std::uint64_t{1} << 48) - 1;
constexpr std::size_t kMaxStateBytes = kGenerationBytes + kMaxImageBytes;
constexpr const char* kFolderVariable = "VELKOR4_BRIDGE_DIR";
constexpr const char* kLockFolderVariable = "VELKOR4_BRIDGE_LOCK_DIR";
#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr int kLockBusy = -2;
using ProcessNumber = unsigned long;
ProcessNumber ThisProcess() { return GetCurrentProcessId(); }
#else
constexpr char kSeparator = '/';
using ProcessNumber = pid_t;
ProcessNumber ThisProcess() { return getpid(); }
#endif
constexpr int kLockAttempts = 100;

// What the last load of each device found: the generation its next save
// follows, and the state object it came from (none: the host image or a
// blank card). A state read from the token is kept with its bytes: while
// that object still holds them (one read of it, where finding the states
// again would make the token look through all of its objects), the card is
// the one decoded then.
struct LoadedState {
  std::uint64_t generation = 0;
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  Bytes value;
  Card card;
  std::uint64_t changes = 0;  // the lock file's count when the token was asked
  std::chrono::steady_clock::time_point asked;
};
constexpr std::chrono::milliseconds kAskAgain{1000};
LoadedState Loaded[bridge::kDevices];

// An open lock file kept per device, so that a lock costs no open: kept by
// the process that opened it (a child of fork shares the parent's open
// file, and with it the lock, so it opens its own).
struct KeptLock {
  int file = -1;
  ProcessNumber owner = 0;
  std::string path;
#if !defined(_WIN32)
  dev_t device = 0;  // the file's identity, to tell it from one made anew in its place
  ino_t inode = 0;
#endif
};
KeptLock Kept[bridge::kDevices];

#if defined(_WIN32)
// The Windows forms (host_files.h).
bool MakeFolders(const std::string& path, int) { return bridge::MakeFolders(path); }
using bridge::SoundFolder;
#else
bool MakeFolders(const std::string& path, mode_t mode) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), i == path.size() ? mode : 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A folder of ours as it must be: a folder itself (never a link planted in
// its place), belonging to this account or to root, and, when others may
// write it, sticky, so that none removes or replaces another's file.
bool SoundFolder(const std::string& path, bool shared) {
  struct stat info {};
  const char* fault = nullptr;
  if (lstat(path.c_str(), &info) != 0) {
    fault = std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    fault = S_ISLNK(info.st_mode) ? "a link, not a folder" : "not a folder";
  } else if (info.st_uid != geteuid() && (!shared || info.st_uid != 0)) {
    fault = "it belongs to another account";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (!shared || (info.st_mode & S_ISVTX) == 0)) {
    fault = "other accounts may replace its files";
  }
  if (fault == nullptr) return true;
  bridge::ReportFault("folder " + path + ": " + fault);
  return false;
}
#endif

// The account's host folder, for the images of states that the token does
// not keep; empty when there is none.
std::string HostFolder() {
  std::string folder = EnvironmentValue(kFolderVariable);
  if (!folder.empty()) return folder;
#if defined(_WIN32)
  std::string base = bridge::UserDataFolder();
  return base.empty() ? base : base + "\\velkor4-bridge";
#else
  std::string base = EnvironmentValue("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) return std::string();
    base = home + "/.local/share";
  }
  return base + "/velkor4-bridge";
#endif
}

bool ReadyHostFolder(std::string& folder) {
  folder = HostFolder();
  if (!bridge::IsAbsolutePath(folder)) {
    bridge::ReportFault("no host folder for the card's state (VELKOR4_BRIDGE_DIR or HOME)");
    return false;
  }
  return MakeFolders(folder, 0700) && SoundFolder(folder, false);
}

// The folder of lock files shared by every account: made by root it is
// sticky and open to all; made by another account it serves that account.
bool ReadyLockFolder(std::string& folder) {
  folder = EnvironmentValue(kLockFolderVariable);
#if defined(_WIN32)
  // %ProgramData%: every account may make files there, none may remove
  // another's.
  if (folder.empty() && !bridge::SharedDataFolder().empty()) {
    folder = bridge::SharedDataFolder() + "\\velkor4-bridge";
  }
#else
  if (folder.empty()) folder = VELKOR4_BRIDGE_LOCK_DIRECTORY;
#endif
  if (!bridge::IsAbsolutePath(folder)) {
    bridge::ReportFault(std::string(kLockFolderVariable) + " must name an absolute path");
    return false;
  }
#if defined(_WIN32)
  if (bridge::NothingAt(folder) && !MakeFolders(folder, 0)) return false;
#else
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 && errno == ENOENT) {
    bool root = geteuid() == 0;
    if (!MakeFolders(folder, root ? 01777 : 0700)) {
      bridge::ReportFault("folder " + folder + ": " + std::strerror(errno));
      return false;
    }
    if (root) chmod(folder.c_str(), 01777);  // past the umask
  }
#endif
  return SoundFolder(folder, true);
}

// What names a token on this machine: its serial number alone does not
// (tokens of some modules all report the same, or a blank one).
std::string TokenName(const TokenDevice& token) {
  std::string seed = token.serial + '\n' + token.label + '\n' + token.model + '\n' +
                     token.manufacturer + '\n' + token.module;
  std::array<std::uint8_t, 32> digest =
      Sha256(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  std::string name = "token-";
  char hex[3];
  for (std::size_t i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
    name += hex;
  }
  return name;
}

#if defined(_WIN32)
using bridge::CountChange;
using bridge::ReadChanges;

// Waits up to kCardLockWaitMilliseconds for the file's exclusive lock: 0,
// kLockBusy when another holder kept it that long, -1 when it cannot be
// locked. LockFileEx cannot wait with a deadline: it polls, the pauses
// growing to 2 ms.
int LockWithin(int file) {
  auto started = std::chrono::steady_clock::now();
  long pauseMicroseconds = 50;
  for (;;) {
    int tried = bridge::TryLockFile(file);
    if (tried <= 0) return tried;
    if (std::chrono::steady_clock::now() - started >=
        std::chrono::milliseconds(kCardLockWaitMilliseconds)) {
      return kLockBusy;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds));
    if (pauseMicroseconds < 2000) pauseMicroseconds *= 2;
  }
}

// Opens the lock file and waits for its lock (kLockBusy when another holder
// keeps it too long). Open, the file cannot be replaced by another.
int SharedLockFile(const std::string& path) {
  int file = bridge::OpenLockFile(path);
  if (file < 0) return -1;
  int locked = LockWithin(file);
  if (locked == 0) return file;
  bridge::CloseLockFile(file);
  if (locked != kLockBusy) bridge::ReportFault("lock file " + path + ": cannot be locked");
  return locked;
}
#else
// Waits up to kCardLockWaitMilliseconds for the file's exclusive lock: 0,
// kLockBusy when another holder kept it that long, -1 when it cannot be
// locked. flock cannot wait with a deadline: it polls, the pauses growing
// to 2 ms.
int LockWithin(int file) {
  auto started = std::chrono::steady_clock::now();
  long pauseMicroseconds = 50;
  for (;;) {
    if (flock(file, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return -1;  // no locking on this file system
    if (std::chrono::steady_clock::now() - started >=
        std::chrono::milliseconds(kCardLockWaitMilliseconds)) {
      return kLockBusy;
    }
    timespec pause{0, pauseMicroseconds * 1000L};
    nanosleep(&pause, nullptr);
    if (pauseMicroseconds < 2000) pauseMicroseconds *= 2;
  }
}

// Opens the lock file (made by whichever account comes first, for all to
// read and write: it holds the count of changes) and waits for its lock
// (kLockBusy when another holder keeps it too long). A file removed and
// made anew while this process waited is not the lock any longer: the wait
// starts again on the new one.
int SharedLockFile(const std::string& path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int file = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0 && errno == ENOENT) {
      file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (file < 0 && errno == EEXIST) continue;
      if (file >= 0) fchmod(file, 0666);  // past the umask: every account counts its changes
    }
    if (file < 0) {
      bridge::ReportFault("lock file " + path + ": " + std::strerror(errno));
      return -1;
    }
    struct stat held {};
    if (fstat(file, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1) {
      close(file);
      bridge::ReportFault("lock file " + path + ": not a plain file");
      return -1;
    }
    int locked = LockWithin(file);
    struct stat now {};
    if (locked == 0 && lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino) {
      return file;
    }
    close(file);
    if (locked == kLockBusy) return kLockBusy;
    if (locked != 0) {
      bridge::ReportFault("lock file " + path + ": " + std::strerror(errno));
      return -1;
    }
  }
  bridge::ReportFault("lock file " + path + ": replaced again and again");
  return -1;
}

// The count of changes in a held lock file (8 bytes; an empty file: 0).
bool ReadChanges(int file, std::uint64_t& changes) {
  std::uint8_t bytes[8] = {};
  ssize_t got = -1;
  do {
    got = pread(file, bytes, sizeof(bytes), 0);
  } while (got < 0 && errno == EINTR);
  if (got != 0 && got != static_cast<ssize_t>(sizeof(bytes))) return false;
  changes = 0;
  for (std::uint8_t byte : bytes) changes = (changes << 8) | byte;
  return true;
}

// Counts a change before it is made: a crash after the count only makes the
// others ask the token once more.
bool CountChange(int file) {
  std::uint64_t changes = 0;
  if (!ReadChanges(file, changes)) return false;
  ++changes;
  std::uint8_t bytes[8];
  for (int i = 7; i >= 0; --i, changes >>= 8) bytes[i] = static_cast<std::uint8_t>(changes);
  ssize_t put = -1;
  do {
    put = pwrite(file, bytes, sizeof(bytes), 0);
  } while (put < 0 && errno == EINTR);
  return put == static_cast<ssize_t>(sizeof(bytes));
}
#endif

// Answers that mean the token keeps no data objects of this kind.
bool RefusesDataObjects(CK_RV rv) {
  return rv == CKR_TEMPLATE_INCONSISTENT || rv == CKR_TEMPLATE_INCOMPLETE ||
         rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_VALUE_INVALID ||
         rv == CKR_FUNCTION_NOT_SUPPORTED || rv == CKR_DEVICE_MEMORY;
}

// Answers that mean only a logged-in user may make the object: a token of
// tpm2-pkcs11 answers "read-only" to a read-write session without login.
bool ForUsersOnly(CK_RV rv) { return rv == CKR_USER_NOT_LOGGED_IN || rv == CKR_SESSION_READ_ONLY; }

bool SessionLoggedIn(const TokenDevice& token) {
  CK_SESSION_INFO info{};
  if (token.functions->C_GetSessionInfo(token.session, &info) != CKR_OK) return false;
  return info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RO_USER_FUNCTIONS;
}

std::uint64_t GenerationOf(const Bytes& value) {
  std::uint64_t generation = 0;
  for (std::size_t i = 0; i < kGenerationBytes; ++i) generation = (generation << 8) | value[i];
  return generation;
}

// A state as stored (generation, then the card image): the card, and its
// generation; false for what is not a sound state.
bool DecodeState(const Bytes& value, Card& card, std::uint64_t& generation) {
  if (value.size() <= kGenerationBytes || value.size() > kMaxStateBytes) return false;
  generation = GenerationOf(value);
  if (generation == 0 || generation > kMaxGeneration) return false;
  Bytes image(value.begin() + kGenerationBytes, value.end());
  Status status = DecodeCard(image, card);
  std::fill(image.begin(), image.end(), 0);
  return status == kOk;
}

bool ReadState(const TokenDevice& token, CK_OBJECT_HANDLE object, Card& card,
               std::uint64_t& generation) {
  Bytes value;
  if (!bridge::ReadAttribute(token, object, CKA_VALUE, value, kMaxStateBytes)) return false;
  bool sound = DecodeState(value, card, generation);
  std::fill(value.begin(), value.end(), 0);
  return sound;
}

#if defined(_WIN32)
bool ReadHostImage(const std::string& path, Bytes& image, bool& missing) {
  return bridge::ReadHostImage(path, image, missing, kMaxStateBytes);
}

bool WriteHostImage(const std::string&, const std::string& path, const Bytes& value) {
  return bridge::WriteHostImage(path, value);
}
#else
bool ReadHostImage(const std::string& path, Bytes& image, bool& missing) {
  missing = false;
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file < 0) {
    missing = errno == ENOENT;
    return false;
  }
  struct stat info {};
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(file);
    return false;
  }
  image.clear();
  std::uint8_t chunk[4096];
  bool ok = true;
  for (;;) {
    ssize_t got = read(file, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    image.insert(image.end(), chunk, chunk + got);
    if (image.size() > kMaxStateBytes) break;  // not a state: the parser refuses it
  }
  close(file);
  return ok;
}

// A new image of the host's: written to a temporary of this writer's own,
// flushed, renamed over the old one, the folder flushed.
bool WriteHostImage(const std::string& folder, const std::string& path, const Bytes& value) {
  std::uint8_t noise[4];
  RandomBytes(noise, sizeof(noise));
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), ".%ld-%02x%02x%02x%02x.new", static_cast<long>(getpid()),
                noise[0], noise[1], noise[2], noise[3]);
  std::string temporary = path + suffix;
  int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file < 0) return false;
  return CommitTemporary(file, temporary, path, value, folder);
}
#endif

// The host's state of the token: kOk with the card and its generation (an
// image of an earlier release, without one, counts as generation 0), kNoCard
// when there is none, else the failure.
Status LoadHostState(const TokenDevice& token, Card& card, std::uint64_t& generation) {
  std::string folder = HostFolder();
#if defined(_WIN32)
  if (folder.empty() || bridge::NothingAt(folder)) return kNoCard;
#else
  struct stat info {};
  if (folder.empty() || (lstat(folder.c_str(), &info) != 0 && errno == ENOENT)) return kNoCard;
#endif
  // Nothing is read from a folder that another account could have planted.
  if (!bridge::IsAbsolutePath(folder) || !SoundFolder(folder, false)) return kImageIoFailure;
  std::string path = folder + kSeparator + TokenName(token) + ".vcard";
  Bytes value;
  bool missing = false;
  if (!ReadHostImage(path, value, missing)) {
    if (missing) return kNoCard;
    bridge::ReportFault("host image " + path + ": cannot be read");
    return kImageIoFailure;
  }
  bool plain = value.size() >= sizeof(kImageMagic) &&
               std::memcmp(value.data(), kImageMagic, sizeof(kImageMagic)) == 0;
  Status status = kOk;
  if (plain) {
    generation = 0;
    status = DecodeCard(value, card);
  } else if (!DecodeState(value, card, generation)) {
    status = kDamagedImage;
  }
  std::fill(value.begin(), value.end(), 0);
  if (status != kOk) bridge::ReportFault("host image " + path + ": not a sound card state");
  return status;
}

void RemoveHostState(const TokenDevice& token) {
  std::string folder = HostFolder();
  if (folder.empty()) return;
  std::string path = folder + kSeparator + TokenName(token) + ".vcard";
#if defined(_WIN32)
  bridge::RemoveHostImage(path);
#else
  if (unlink(path.c_str()) == 0) {
    int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      fsync(directory);
      close(directory);
    }
  }
#endif
}

// A blank card whose serial number and TM data follow from the token, so
// that it stays the same card before anything is written to it.
void BlankCard(unsigned device, const TokenDevice& token, Card& card) {
  card = Card();
  std::string seed = std::string(bridge::kApplication) + '\n' + TokenName(token);
  std::array<std::uint8_t, 32> digest =
      Sha256(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  std::memcpy(card.serial.data(), digest.data(), card.serial.size());
  card.tmData = {'V', 'T', 'M', static_cast<std::uint8_t>('0' + device)};
  std::memcpy(card.tmData.data() + 4, digest.data() + 8, card.tmData.size() - 4);
  AddFixedFiles(card);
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

// After the new state object was made: the older ones are removed, unless
// a state that a reader would take instead is on the token (another
// writer's, or one that cannot be removed): then the new one is taken back
// and the change fails.
Status SettleNewState(const TokenDevice& token, CK_OBJECT_HANDLE made, std::uint64_t generation,
                      CK_OBJECT_HANDLE loaded) {
  std::vector<CK_OBJECT_HANDLE> older;
  bool mine = false;
  bool outranked = false;
  for (CK_OBJECT_HANDLE object : bridge::FindObjects(token, CKO_DATA, bridge::kStateLabel)) {
    if (object == made) {
      mine = true;
      continue;
    }
    Card other;
    std::uint64_t otherGeneration = 0;
    if (object != loaded && ReadState(token, object, other, otherGeneration) &&
        otherGeneration >= generation) {
      outranked = true;
    } else {
      older.push_back(object);
    }
  }
  CK_FUNCTION_LIST_PTR f = token.functions;
  if (!mine || outranked) {
    f->C_DestroyObject(token.session, made);
    bridge::ReportFault(mine ? "the token holds a newer card state than this change (written "
                               "elsewhere meanwhile, or one that cannot be removed): nothing "
                               "was changed"
                             : "the new card state is not found on the token");
    return kImageIoFailure;
  }
  // What cannot be removed stays behind the new state, which outranks it.
  for (CK_OBJECT_HANDLE object : older) f->C_DestroyObject(token.session, object);
  return kOk;
}

}  // namespace

// Locks the kept file again when it is still the lock file of the token
// (the device keeps its token until it is opened again, which forgets it;
// a child of fork opens its devices again, so it never relocks its
// parent's file): 0, kLockBusy, or -1 when the file is to be opened afresh.
int RelockKept(KeptLock& kept) {
  if (kept.file < 0) return -1;
#if defined(_WIN32)
  // Open, the file cannot be replaced by another: its lock is the lock.
  return LockWithin(kept.file);
#else
  int locked = LockWithin(kept.file);
  if (locked == kLockBusy) return kLockBusy;
  struct stat now {};
  if (locked == 0 && lstat(kept.path.c_str(), &now) == 0 && now.st_dev == kept.device &&
      now.st_ino == kept.inode) {
    return 0;
  }
  if (locked == 0) flock(kept.file, LOCK_UN);
  return -1;
#endif
}

// A child of fork leaves its copy of the parent's file alone (the card
// module may have closed it already): the parent unlocks by unlocking, not
// by closing, so a copy holds nothing.
void ForgetKept(KeptLock& kept) {
#if defined(_WIN32)
  if (kept.file >= 0) bridge::CloseLockFile(kept.file);
#else
  if (kept.file >= 0 && kept.owner == getpid()) close(kept.file);
#endif
  kept = KeptLock();
}

Status LockCard(unsigned device, CardLock& lock) {
  lock.handle = -1;
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  KeptLock& kept = Kept[device];
  int relocked = RelockKept(kept);
  if (relocked == kLockBusy) return kBusy;
  if (relocked != 0) {
    ForgetKept(kept);
    std::string folder;
    if (!ReadyLockFolder(folder)) return kImageIoFailure;
    std::string path = folder + kSeparator + TokenName(*token) + ".lock";
    int file = SharedLockFile(path);
    if (file == kLockBusy) return kBusy;
    if (file < 0) return kImageIoFailure;
#if !defined(_WIN32)
    struct stat held {};
    fstat(file, &held);
    kept.device = held.st_dev;
    kept.inode = held.st_ino;
#endif
    kept.file = file;
    kept.owner = ThisProcess();
    kept.path = path;
  }
  lock.handle = kept.file;
  return kOk;
}

// The token's lock file lives in the bridge's own folder: reads take it too.
Status LockCardForReading(unsigned device, CardLock& lock) { return LockCard(device, lock); }

void UnlockCard(CardLock& lock) {
  if (lock.handle == -1) return;
#if defined(_WIN32)
  bridge::UnlockFile(static_cast<int>(lock.handle));
#else
  flock(static_cast<int>(lock.handle), LOCK_UN);  // the file stays open for the next lock
#endif
  lock.handle = -1;
}

// Whether the host holds no state for the token (checked without reading
// one): none is newer than the token's then.
bool NoHostState(const TokenDevice& token) {
  std::string folder = HostFolder();
#if defined(_WIN32)
  return folder.empty() || bridge::NothingAt(folder + kSeparator + TokenName(token) + ".vcard");
#else
  struct stat info {};
  if (folder.empty() || (lstat(folder.c_str(), &info) != 0 && errno == ENOENT)) return true;
  std::string path = folder + "/" + TokenName(token) + ".vcard";
  return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
#endif
}

// The state loaded last, when nothing was changed on this machine since
// and the token was asked a moment ago, or when its object on the token
// still holds it.
bool LoadedStillHolds(unsigned device, const TokenDevice& token, std::uint64_t changes,
                      Card& card) {
  LoadedState& loaded = Loaded[device];
  if (loaded.object == CK_INVALID_HANDLE || loaded.value.empty()) return false;
  auto now = std::chrono::steady_clock::now();
  if (changes != loaded.changes || now - loaded.asked >= kAskAgain) {
    if (!bridge::AttributeIs(token, loaded.object, CKA_VALUE, loaded.value) ||
        !NoHostState(token)) {
      return false;
    }
    loaded.changes = changes;
    loaded.asked = now;
  }
  card = loaded.card;
  return true;
}

Status LoadCard(unsigned device, Card& card) {
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  // The lock is held (the callers take it before they load).
  std::uint64_t changes = 0;
  bool counted = Kept[device].file >= 0 && ReadChanges(Kept[device].file, changes);
  if (counted && LoadedStillHolds(device, *token, changes, card)) return kOk;
  Loaded[device] = LoadedState();
  std::vector<CK_OBJECT_HANDLE> states = bridge::FindObjects(*token, CKO_DATA, bridge::kStateLabel);
  bool found = false;
  for (CK_OBJECT_HANDLE object : states) {
    Bytes value;
    Card decoded;
    std::uint64_t generation = 0;
    if (!bridge::ReadAttribute(*token, object, CKA_VALUE, value, kMaxStateBytes) ||
        !DecodeState(value, decoded, generation)) {
      continue;
    }
    if (found && generation <= Loaded[device].generation) continue;
    card = decoded;
    Loaded[device].generation = generation;
    Loaded[device].object = object;
    Loaded[device].value.swap(value);
    found = true;
  }
  Card host;
  std::uint64_t hostGeneration = 0;
  Status hostStatus = LoadHostState(*token, host, hostGeneration);
  if (hostStatus == kOk && (!found || hostGeneration > Loaded[device].generation)) {
    card = host;
    Loaded[device] = LoadedState();
    Loaded[device].generation = hostGeneration;
    return kOk;
  }
  if (found) {
    Loaded[device].card = card;
    Loaded[device].changes = changes;
    Loaded[device].asked = std::chrono::steady_clock::now();
    if (!counted) Loaded[device].value.clear();  // nothing to tell a change by
    return kOk;
  }
  Loaded[device] = LoadedState();
  if (hostStatus != kNoCard) return hostStatus;
  if (!states.empty()) return kDamagedImage;
  BlankCard(device, *token, card);
  return kOk;
}

// The token is the card: a device always holds one, blank until the first
// state object is written (a device whose token session is gone answers
// "not open" when its card is locked).
bool CardImageExists(unsigned) { return true; }

Status LoadOrBlankCard(unsigned device, Card& card) { return LoadCard(device, card); }

Status SaveCard(unsigned device, const Card& card) {
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  if (Kept[device].file < 0 || !CountChange(Kept[device].file)) {
    bridge::ReportFault("lock file " + Kept[device].path +
                        ": the change cannot be counted there (" + std::strerror(errno) +
                        "): nothing was changed");
    return kImageIoFailure;
  }
  std::uint64_t generation = Loaded[device].generation + 1;
  if (generation > kMaxGeneration) {
    bridge::ReportFault("the card's state has reached its last generation: nothing was changed");
    return kImageIoFailure;
  }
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
  Bytes value(kGenerationBytes);
  for (std::size_t i = 0; i < kGenerationBytes; ++i) {
    value[i] = static_cast<std::uint8_t>(generation >> (8 * (kGenerationBytes - 1 - i)));
  }
  Bytes image = EncodeCard(stored);
  value.insert(value.end(), image.begin(), image.end());
  std::fill(image.begin(), image.end(), 0);

  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // Public to the token's users: the card answers reads before its PIN.
  // Never changed in place: a change is a new object.
  CK_ATTRIBUTE object[] = {
      {CKA_CLASS, &dataClass, sizeof(dataClass)},
      {CKA_TOKEN, &yes, sizeof(yes)},
      {CKA_PRIVATE, &no, sizeof(no)},
      {CKA_MODIFIABLE, &no, sizeof(no)},
      {CKA_LABEL, const_cast<char*>(bridge::kStateLabel), std::strlen(bridge::kStateLabel)},
      {CKA_APPLICATION, const_cast<char*>(bridge::kApplication), std::strlen(bridge::kApplication)},
      {CKA_VALUE, value.data(), value.size()},
  };
  CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
  CK_FUNCTION_LIST_PTR f = token->functions;
  CK_RV rv = f->C_CreateObject(token->session, object, sizeof(object) / sizeof(object[0]), &made);
  Status status = kOk;
  // The next load reads the state afresh, whatever happens here.
  CK_OBJECT_HANDLE loadedObject = Loaded[device].object;
  Loaded[device] = LoadedState();
  Loaded[device].generation = generation - 1;
  if (rv == CKR_OK) {
    status = SettleNewState(*token, made, generation, loadedObject);
    if (status == kOk) {
      Loaded[device].generation = generation;
      Loaded[device].object = made;
      RemoveHostState(*token);  // older than the token's now
    }
  } else if (RefusesDataObjects(rv) || (ForUsersOnly(rv) && !SessionLoggedIn(*token))) {
    std::string folder;
    bool written = ReadyHostFolder(folder) &&
                   WriteHostImage(folder, folder + kSeparator + TokenName(*token) + ".vcard", value);
    if (written) {
      Loaded[device].generation = generation;
    } else {
      bridge::ReportTokenCall("C_CreateObject", rv, "and the host image could not be written");
      status = kImageIoFailure;
    }
  } else {
    bridge::ReportTokenCall("C_CreateObject", rv, "the card's state");
    status = kImageIoFailure;
  }
  std::fill(value.begin(), value.end(), 0);
  if (status == kOk) DropStalePairs(card, *token);
  return status;
}

}  // namespace sim

namespace bridge {

void ForgetStore(unsigned device) {
  if (device >= kDevices) return;
  sim::ForgetKept(sim::Kept[device]);
  sim::Loaded[device] = sim::LoadedState();
}

}  // namespace bridge
