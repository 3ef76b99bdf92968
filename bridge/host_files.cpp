#include "bridge/host_files.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstdio>

#include "bridge/bridge_config.h"
#include "bridge/token_report.h"
#include "sim/card_crypto.h"
#include "sim/environment.h"

namespace bridge {

namespace {

constexpr int kTemporaryAttempts = 8;

bool MakeFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ErrorText(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::string UserDataFolder() {
  std::string base = sim::EnvironmentValue("LOCALAPPDATA");
  return base.empty() ? sim::EnvironmentValue("APPDATA") : base;
}

std::string SharedDataFolder() { return sim::EnvironmentValue("ProgramData"); }

bool MakeFolders(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    if (path[i - 1] == ':') continue;  // a drive's root
    MakeFolder(path.substr(0, i));
  }
  if (MakeFolder(path)) return true;
  ReportFault("folder " + path + ": " + ErrorText("cannot be made"));
  return false;
}

bool NothingAt(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool SoundFolder(const std::string& path, bool) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  const char* fault = nullptr;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    fault = "cannot be found";
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    fault = "a link, not a folder";
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    fault = "not a folder";
  }
  if (fault == nullptr) return true;
  ReportFault("folder " + path + ": " + fault);
  return false;
}

static_assert(sizeof(HANDLE) == sizeof(int), "a handle is kept in an int");

namespace {

HANDLE FileOf(int file) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file)); }

}  // namespace

int OpenLockFile(const std::string& path) {
  // Opened for all to share (the lock is a byte range, not the open).
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ReportFault("lock file " + path + ": " + ErrorText("cannot be opened"));
    return -1;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    ReportFault("lock file " + path + ": not a plain file");
    return -1;
  }
  return static_cast<int>(reinterpret_cast<std::intptr_t>(file));
}

int TryLockFile(int file) {
  // The byte beyond the count: a locked range cannot be read by another
  // handle, and every handle reads the count.
  OVERLAPPED range{};
  range.Offset = 8;
  if (LockFileEx(FileOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &range)) {
    return 0;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING ? 1 : -1;
}

void UnlockFile(int file) {
  OVERLAPPED range{};
  range.Offset = 8;
  UnlockFileEx(FileOf(file), 0, 1, 0, &range);
}

void CloseLockFile(int file) {
  if (file != -1) CloseHandle(FileOf(file));
}

bool ReadChanges(int file, std::uint64_t& changes) {
  std::uint8_t bytes[8] = {};
  OVERLAPPED start{};
  DWORD got = 0;
  if (!ReadFile(FileOf(file), bytes, sizeof(bytes), &got, &start) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    return false;
  }
  if (got != 0 && got != sizeof(bytes)) return false;
  changes = 0;
  for (std::uint8_t byte : bytes) changes = (changes << 8) | byte;
  return true;
}

bool CountChange(int file) {
  std::uint64_t changes = 0;
  if (!ReadChanges(file, changes)) return false;
  ++changes;
  std::uint8_t bytes[8];
  for (int i = 7; i >= 0; --i, changes >>= 8) bytes[i] = static_cast<std::uint8_t>(changes);
  OVERLAPPED start{};
  DWORD put = 0;
  return WriteFile(FileOf(file), bytes, sizeof(bytes), &put, &start) && put == sizeof(bytes);
}

bool ReadHostImage(const std::string& path, sim::Bytes& image, bool& missing, std::size_t limit) {
  missing = NothingAt(path);
  if (missing) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileType(file) == FILE_TYPE_DISK;
  image.clear();
  std::uint8_t chunk[4096];
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    image.insert(image.end(), chunk, chunk + got);
    if (image.size() > limit) break;  // not a state: the parser refuses it
  }
  CloseHandle(file);
  return ok;
}

bool WriteHostImage(const std::string& path, const sim::Bytes& value) {
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kTemporaryAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    std::uint8_t noise[4];
    sim::RandomBytes(noise, sizeof(noise));
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".%lu-%02x%02x%02x%02x.new", GetCurrentProcessId(),
                  noise[0], noise[1], noise[2], noise[3]);
    temporary = path + suffix;
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, value.data(), static_cast<DWORD>(value.size()), &written, nullptr) &&
            written == value.size() && FlushFileBuffers(file);
  CloseHandle(file);
  ok = ok && MoveFileExA(temporary.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileA(temporary.c_str());
  return ok;
}

void RemoveHostImage(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace bridge

#endif
