#include "sim/card_lock.h"

#include <string>

#include "sim/card_store.h"
#include "sim/durable_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sim {

#if defined(_WIN32)
namespace {

// Takes the lock of an open lock file within kCardLockWaitMilliseconds; the
// file is closed when that fails. A waiting LockFileEx cannot be given a
// deadline on a synchronous handle: poll, the pauses growing to 2 ms.
Status WaitForLock(HANDLE file) {
  const DWORD started = GetTickCount();
  for (DWORD pause = 0;; pause = pause == 0 ? 1 : 2) {
    OVERLAPPED start{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
      return kOk;
    }
    DWORD error = GetLastError();
    bool held = error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION;
    if (!held || GetTickCount() - started >= kCardLockWaitMilliseconds) {
      CloseHandle(file);
      return held ? kBusy : kImageIoFailure;
    }
    Sleep(pause);
  }
}

}  // namespace
#endif

Status LockCard(unsigned device, CardLock& lock) {
  lock.handle = -1;
  std::string image = CardImagePath(device);
  if (image.empty() || !MakeCardFolder()) return kImageIoFailure;
  std::string path = image + ".lock";
#if defined(_WIN32)
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kImageIoFailure;
  Status locked = WaitForLock(file);
  if (locked != kOk) return locked;
  lock.handle = reinterpret_cast<std::intptr_t>(file);
#else
  // A link in the lock file's place is not followed (nor created through).
  int file = LockedFile(path);
  if (file == kLockBusy) return kBusy;
  if (file < 0) return kImageIoFailure;
  lock.handle = file;
#endif
  return kOk;
}

Status LockCardForReading(unsigned device, CardLock& lock) {
  lock.handle = -1;
  std::string image = CardImagePath(device);
  if (image.empty()) return kImageIoFailure;
  std::string path = image + ".lock";
#if defined(_WIN32)
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kOk : kImageIoFailure;
  }
  Status locked = WaitForLock(file);
  if (locked != kOk) return locked;
  lock.handle = reinterpret_cast<std::intptr_t>(file);
  return kOk;
#else
  struct stat existing {};
  if (lstat(path.c_str(), &existing) != 0) return errno == ENOENT ? kOk : kImageIoFailure;
  return LockCard(device, lock);
#endif
}

void UnlockCard(CardLock& lock) {
  if (lock.handle == -1) return;
#if defined(_WIN32)
  HANDLE file = reinterpret_cast<HANDLE>(lock.handle);
  OVERLAPPED start{};
  UnlockFileEx(file, 0, 1, 0, &start);
  CloseHandle(file);
#else
  // Closing the descriptor releases the lock.
  close(static_cast<int>(lock.handle));
#endif
  lock.handle = -1;
}

}  // namespace sim
