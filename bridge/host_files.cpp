#include "bridge/host_files.h"

#include <cstdio>

#include "sim/card_crypto.h"
#include "sim/card_image.h"
#include "sim/card_store.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sim/durable_file.h"
#endif

namespace bridge {

namespace {

constexpr const char* kFolderVariable = "VELKOR4_BRIDGE_DIR";

bool MakeFolder(const std::string& path) {
#if defined(_WIN32)
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

unsigned long ProcessNumber() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

std::string HostFolder() {
  std::string folder = sim::EnvironmentValue(kFolderVariable);
  if (!folder.empty()) return folder;
#if defined(_WIN32)
  std::string base = sim::EnvironmentValue("LOCALAPPDATA");
  if (base.empty()) base = sim::EnvironmentValue("APPDATA");
  if (base.empty()) return std::string();
  return base + "\\velkor4-bridge";
#else
  std::string base = sim::EnvironmentValue("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = sim::EnvironmentValue("HOME");
    if (home.empty()) return std::string();
    base = home + "/.local/share";
  }
  return base + "/velkor4-bridge";
#endif
}

bool MakeHostFolders(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    if (path[i - 1] == ':') continue;  // a drive letter
    MakeFolder(path.substr(0, i));
  }
  return MakeFolder(path);
}

bool ReadHostFile(const std::string& path, sim::Bytes& bytes, bool& missing) {
  missing = false;
#if defined(_WIN32)
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    missing = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    return false;
  }
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  std::uint8_t chunk[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > sim::kMaxImageBytes) break;  // not an image: the parser refuses it
  }
  CloseHandle(file);
  return ok;
#else
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) {
    missing = errno == ENOENT;
    return false;
  }
  bytes.clear();
  std::uint8_t chunk[4096];
  bool ok = true;
  for (;;) {
    ssize_t got = read(file, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > sim::kMaxImageBytes) break;  // not an image: the parser refuses it
  }
  close(file);
  return ok;
#endif
}

bool ReplaceHostFile(const std::string& path, const sim::Bytes& bytes) {
  std::uint8_t noise[4];
  sim::RandomBytes(noise, sizeof(noise));
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), ".%lu-%02x%02x%02x%02x.new", ProcessNumber(), noise[0],
                noise[1], noise[2], noise[3]);
  std::string temporary = path + suffix;
#if defined(_WIN32)
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && FlushFileBuffers(file);
  CloseHandle(file);
  ok = ok && MoveFileExA(temporary.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileA(temporary.c_str());
  return ok;
#else
  int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) return false;
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return sim::CommitTemporary(file, temporary, path, bytes, folder);
#endif
}

std::intptr_t LockHostFile(const std::string& path) {
#if defined(_WIN32)
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED start{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &start)) {
    CloseHandle(file);
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(file);
#else
  return sim::LockedFile(path);
#endif
}

void UnlockHostFile(std::intptr_t handle) {
  if (handle == -1) return;
#if defined(_WIN32)
  HANDLE file = reinterpret_cast<HANDLE>(handle);
  OVERLAPPED start{};
  UnlockFileEx(file, 0, 1, 0, &start);
  CloseHandle(file);
#else
  close(static_cast<int>(handle));  // closing releases the lock
#endif
}

}  // namespace bridge
