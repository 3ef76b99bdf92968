#include "sim/card_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/card_crypto.h"
#include "sim/card_image.h"
#include "sim/durable_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sim {

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The module's own file name without folder and extension, reduced to
// letters, digits, '-' and '_', so that it is safe in a file name.
std::string ModuleName() {
  std::string path;
#if defined(_WIN32)
  HMODULE module = nullptr;
  char buffer[MAX_PATH] = {};
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&ModuleName), &module) &&
      GetModuleFileNameA(module, buffer, sizeof(buffer)) != 0) {
    path = buffer;
  }
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleName), &info) != 0 && info.dli_fname != nullptr) {
    path = info.dli_fname;
  }
#endif
  std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) path.erase(0, slash + 1);
  std::size_t dot = path.find('.');
  if (dot != std::string::npos) path.erase(dot);
  std::string name;
  for (char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (c >= 'A' && c <= 'Z')
      name.push_back(static_cast<char>(c - 'A' + 'a'));
    else if (plain)
      name.push_back(c);
  }
  return name.empty() ? std::string("card") : name;
}

bool MakeFolder(const std::string& path) {
#if defined(_WIN32)
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// Creates the folder and its parents.
bool MakeFolders(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    if (i > 0 && path[i - 1] == ':') continue;  // a drive letter
    MakeFolder(path.substr(0, i));
  }
  return MakeFolder(path);
}

// Reads a regular file. A link in its place is not followed, and a FIFO or
// device is not read (nor waited on): both count as unreadable, not missing.
bool ReadWholeFile(const std::string& path, Bytes& out, bool& missing) {
  missing = false;
#if defined(_WIN32)
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    missing = true;
    return false;
  }
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
#else
  int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    missing = errno == ENOENT;
    return false;
  }
  struct stat info {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    close(descriptor);
    return false;
  }
#endif
  out.clear();
  std::uint8_t chunk[4096];
  bool ok = true;
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof(chunk), file);
    out.insert(out.end(), chunk, chunk + got);
    // Anything longer than an image can be is not one: stop reading.
    if (out.size() > kMaxImageBytes) break;
    if (got < sizeof(chunk)) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  return ok;
}

// A name of this writer's own for the new image: the process and a random
// part, so that no two writers (nor a crashed one's leftover) share a file.
std::string TemporaryName(const std::string& path) {
  std::uint8_t noise[4];
  RandomBytes(noise, sizeof(noise));
  char text[32];
#if defined(_WIN32)
  unsigned long process = GetCurrentProcessId();
#else
  unsigned long process = static_cast<unsigned long>(getpid());
#endif
  std::snprintf(text, sizeof(text), ".%lu-%02x%02x%02x%02x.new", process, noise[0], noise[1],
                noise[2], noise[3]);
  return path + text;
}

constexpr int kTemporaryAttempts = 8;

Status WriteAndReplace(const std::string& path, const Bytes& image) {
#if defined(_WIN32)
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
      return kImageIoFailure;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return kImageReadOnly;
  }
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kTemporaryAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(path);
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return kImageIoFailure;
  DWORD written = 0;
  bool ok = WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr) &&
            written == image.size() && FlushFileBuffers(file);
  CloseHandle(file);
  if (ok) {
    ok = MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!ok) DeleteFileA(temporary.c_str());
  return ok ? kOk : kImageIoFailure;
#else
  // The image in place, if any: a regular file whose mode lets this user
  // write it. For its owner, and for root (who could write it anyway), that
  // is the owner's write bit, so that an image made read-only stays as it is.
  struct stat old {};
  bool replacing = lstat(path.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return kImageIoFailure;
  if (replacing) {
    if (!S_ISREG(old.st_mode)) return kImageIoFailure;
    uid_t self = geteuid();
    bool writable = self == old.st_uid || self == 0 ? (old.st_mode & S_IWUSR) != 0
                                                    : faccessat(AT_FDCWD, path.c_str(), W_OK,
                                                                AT_EACCESS) == 0;
    if (!writable) return kImageReadOnly;
  }
  std::string temporary;
  int file = -1;
  for (int attempt = 0; attempt < kTemporaryAttempts && file < 0; ++attempt) {
    temporary = TemporaryName(path);
    // Card images hold keys: readable by their owner only.
    file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) return kImageIoFailure;
  }
  if (file < 0) return kImageIoFailure;
  // The new image takes the old one's mode, and for root its owner too.
  bool ok = true;
  if (replacing) {
    if (geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
      ok = fchown(file, old.st_uid, old.st_gid) == 0;
    ok = ok && fchmod(file, old.st_mode & 07777) == 0;
  }
  if (!ok) {
    close(file);
    unlink(temporary.c_str());
    return kImageIoFailure;
  }
  return CommitTemporary(file, temporary, path, image, CardFolder()) ? kOk : kImageIoFailure;
#endif
}

void NewBlankCard(unsigned device, Card& card) {
  card = Card();
  RandomBytes(card.serial.data(), card.serial.size());
  // TM data: "VTM", the device digit, then four random bytes.
  card.tmData = {'V', 'T', 'M', static_cast<std::uint8_t>('0' + device)};
  RandomBytes(card.tmData.data() + 4, card.tmData.size() - 4);
  AddFixedFiles(card);
}

}  // namespace

std::string CardFolder() {
  std::string folder = EnvironmentValue(kCardFolderVariable);
  if (!folder.empty()) return folder;
#if defined(_WIN32)
  std::string base = EnvironmentValue("LOCALAPPDATA");
  if (base.empty()) base = EnvironmentValue("APPDATA");
  if (base.empty()) return std::string();
  return base + "\\VelkorSim";
#else
  std::string base = EnvironmentValue("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) return std::string();
    base = home + "/.local/share";
  }
  return base + "/velkor-sim";
#endif
}

std::string CardImagePath(unsigned device) {
  std::string folder = CardFolder();
  if (folder.empty()) return std::string();
  return folder + kSeparator + ModuleName() + "-card" + std::to_string(device) + ".vcard";
}

bool CardImageExists(unsigned device) {
  std::string path = CardImagePath(device);
  if (path.empty()) return false;
#if defined(_WIN32)
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return access(path.c_str(), F_OK) == 0;
#endif
}

Status LoadCard(unsigned device, Card& card) {
  std::string path = CardImagePath(device);
  if (path.empty()) return kImageIoFailure;
  Bytes image;
  bool missing = false;
  if (!ReadWholeFile(path, image, missing)) return missing ? kNoCard : kImageIoFailure;
  Status status = DecodeCard(image, card);
  std::fill(image.begin(), image.end(), 0);
  return status;
}

Status LoadOrBlankCard(unsigned device, Card& card) {
  Status status = LoadCard(device, card);
  if (status != kNoCard) return status;
  NewBlankCard(device, card);
  return kOk;
}

bool MakeCardFolder() {
  std::string folder = CardFolder();
  return !folder.empty() && MakeFolders(folder);
}

Status SaveCard(unsigned device, const Card& card) {
  std::string path = CardImagePath(device);
  if (path.empty() || !MakeCardFolder()) return kImageIoFailure;
  Bytes image = EncodeCard(card);
  Status status = WriteAndReplace(path, image);
  std::fill(image.begin(), image.end(), 0);
  return status;
}

}  // namespace sim
