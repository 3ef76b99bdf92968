// Win32 implementation of the platform layer, and the library's entry point.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace velkor::platform {


namespace {

constexpr DWORD kPathCapacity = MAX_PATH;

// Loads directory\fileName if that file exists. The module's own
// dependencies are then looked for beside it first.
HMODULE LoadFrom(const char* directory, std::size_t length, const char* fileName) {
  std::size_t nameLength = std::strlen(fileName);
  if (length == 0 || length + 1 + nameLength + 1 > kPathCapacity) return nullptr;
  char path[kPathCapacity];
  std::memcpy(path, directory, length);
  if (path[length - 1] != '\\' && path[length - 1] != '/') path[length++] = '\\';
  std::memcpy(path + length, fileName, nameLength + 1);
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Only a full path counts ("C:\\..." or "\\\\server\\..."): a relative folder
// would be resolved against the current directory.
bool IsAbsolute(const char* directory, std::size_t length) {
  if (length >= 3 && directory[1] == ':' && (directory[2] == '\\' || directory[2] == '/')) {
    return true;
  }
  return length >= 2 && directory[0] == '\\' && directory[1] == '\\';
}

}  // namespace

// Windows' own search order for a library (the application's folder, the
// system folders, then PATH) without the current directory, from which any
// file planted where a user starts a program would otherwise be loaded.
ModuleHandle OpenModule(const char* fileName) {
  char directory[kPathCapacity];
  DWORD length = GetModuleFileNameA(nullptr, directory, kPathCapacity);
  if (length != 0 && length < kPathCapacity) {
    while (length > 0 && directory[length - 1] != '\\' && directory[length - 1] != '/') --length;
    if (HMODULE module = LoadFrom(directory, length, fileName)) return module;
  }
  length = GetSystemDirectoryA(directory, kPathCapacity);
  if (length != 0 && length < kPathCapacity) {
    if (HMODULE module = LoadFrom(directory, length, fileName)) return module;
  }
  length = GetWindowsDirectoryA(directory, kPathCapacity);
  if (length != 0 && length < kPathCapacity) {
    constexpr char kSixteenBit[] = "\\System";
    if (length + sizeof kSixteenBit <= kPathCapacity) {
      std::memcpy(directory + length, kSixteenBit, sizeof kSixteenBit);
      if (HMODULE module = LoadFrom(directory, length + sizeof kSixteenBit - 1, fileName)) {
        return module;
      }
      directory[length] = '\0';
    }
    if (HMODULE module = LoadFrom(directory, length, fileName)) return module;
  }
  // PATH is read here only as part of that search order.
  DWORD needed = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (needed == 0) return nullptr;
  auto* path = static_cast<char*>(std::malloc(needed));
  if (path == nullptr) return nullptr;
  HMODULE found = nullptr;
  DWORD got = GetEnvironmentVariableA("PATH", path, needed);
  if (got != 0 && got < needed) {
    for (const char* entry = path; found == nullptr && *entry != '\0';) {
      const char* end = std::strchr(entry, ';');
      std::size_t entryLength = end != nullptr ? static_cast<std::size_t>(end - entry)
                                               : std::strlen(entry);
      if (IsAbsolute(entry, entryLength)) found = LoadFrom(entry, entryLength, fileName);
      entry += entryLength;
      if (*entry == ';') ++entry;
    }
  }
  std::free(path);
  return found;
}

EntryAddress ModuleEntry(ModuleHandle module, const char* name) {
  return reinterpret_cast<EntryAddress>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Lock::storage), "lock storage too small");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(Condition::storage),
              "condition storage too small");

static CRITICAL_SECTION* AsSection(Lock& lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock.storage);
}
static CONDITION_VARIABLE* AsCondition(Condition& condition) {
  return reinterpret_cast<CONDITION_VARIABLE*>(condition.storage);
}

// A critical section takes and leaves with one interlocked operation each
// and sleeps on contention (no spin count); conditions need no deletion.
void CreateLock(Lock& lock) {
  InitializeCriticalSectionEx(new (lock.storage) CRITICAL_SECTION, 0,
                              CRITICAL_SECTION_NO_DEBUG_INFO);
}
// A section made without debug information holds a resource only once a
// contended wait has made its semaphore; deleting one that holds none costs
// a call into the system for nothing (under Wine a server round trip: 256
// sections at every unload).
void DeleteLock(Lock& lock) {
  if (AsSection(lock)->LockSemaphore != nullptr) DeleteCriticalSection(AsSection(lock));
}
void EnterLock(Lock& lock) { EnterCriticalSection(AsSection(lock)); }
void LeaveLock(Lock& lock) { LeaveCriticalSection(AsSection(lock)); }

void CreateCondition(Condition& condition) {
  InitializeConditionVariable(new (condition.storage) CONDITION_VARIABLE);
}
void DeleteCondition(Condition&) {}
void WaitCondition(Condition& condition, Lock& lock) {
  SleepConditionVariableCS(AsCondition(condition), AsSection(lock), INFINITE);
}
bool WaitConditionFor(Condition& condition, Lock& lock, std::uint32_t milliseconds) {
  return SleepConditionVariableCS(AsCondition(condition), AsSection(lock), milliseconds) ||
         GetLastError() != ERROR_TIMEOUT;
}
void WakeAll(Condition& condition) { WakeAllConditionVariable(AsCondition(condition)); }

static DWORD ThreadIndex = TLS_OUT_OF_INDEXES;
static void (*ThreadExitHook)(void*) = nullptr;

void CreateThreadValue(void (*onThreadExit)(void* value)) {
  ThreadIndex = TlsAlloc();
  ThreadExitHook = onThreadExit;
}
void DeleteThreadValue() {
  if (ThreadIndex != TLS_OUT_OF_INDEXES) TlsFree(ThreadIndex);
  ThreadIndex = TLS_OUT_OF_INDEXES;
}
void OnFork(void (*)(), void (*)(), void (*)()) {}
void* GetThreadValue() { return TlsGetValue(ThreadIndex); }
void SetThreadValue(void* value) { TlsSetValue(ThreadIndex, value); }

// Called from the library's entry point when a thread ends.
static void ThreadEnding() {
  if (ThreadIndex == TLS_OUT_OF_INDEXES || ThreadExitHook == nullptr) return;
  if (void* value = TlsGetValue(ThreadIndex)) ThreadExitHook(value);
}

void* AllocateMemory(std::size_t size) { return _aligned_malloc(size, 64); }
void FreeMemory(void* memory) { _aligned_free(memory); }

std::uintptr_t CurrentThreadId() { return GetCurrentThreadId(); }

// Set by the entry point when the process itself ends: every other thread
// has been ended by then, so nothing is waited for.
static bool Ending = false;
bool ProcessEnding() { return Ending; }

std::size_t SystemDirectoryPath(char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
#ifdef VELKOR4_TESTING
  // Builds made for the test suite let a test point the pool at a folder of
  // its own; a deployed library reads no variable.
  DWORD overridden = GetEnvironmentVariableA("VELKOR4_TEST_SYSTEM_DIRECTORY", buffer,
                                             static_cast<DWORD>(capacity));
  if (overridden != 0) {
    if (overridden >= capacity) {
      buffer[0] = '\0';
      return 0;
    }
    return overridden;
  }
#endif
  // GetSystemDirectoryA returns the length without the NUL on success and
  // the size needed (with the NUL) when the buffer is too small.
  UINT length = GetSystemDirectoryA(buffer, static_cast<UINT>(capacity));
  if (length == 0 || length >= capacity) {
    buffer[0] = '\0';
    return 0;
  }
  return length;
}

char PathSeparator() { return '\\'; }

LocalDate GetLocalDate() {
  SYSTEMTIME now;
  GetLocalTime(&now);
#ifdef VELKOR4_TESTING
  // Tests set the clock as "YYYYMMDD".
  char fixed[16];
  DWORD length = GetEnvironmentVariableA("VELKOR4_TEST_DATE", fixed, sizeof fixed);
  if (length == 8) {
    int value = atoi(fixed);
    return LocalDate{value / 10000, value / 100 % 100, value % 100};
  }
#endif
  return LocalDate{now.wYear, now.wMonth, now.wDay};
}

// ---- Files shared between processes ----------------------------------------

// Windows locks are mandatory: a locked range cannot be read through another
// handle. The lock therefore covers one byte far past any pool data.
static constexpr DWORD kLockOffset = 0x80000000u;

static bool LockWithin(HANDLE handle, std::uint32_t waitMilliseconds) {
  const DWORD start = GetTickCount();
  DWORD pause = 0;
  for (;;) {
    OVERLAPPED where{};
    where.Offset = kLockOffset;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
      return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION) return false;
    if (GetTickCount() - start >= waitMilliseconds) return false;
    // A waiting LockFileEx cannot be given a deadline on a synchronous
    // handle: poll, first only yielding the processor.
    Sleep(pause);
    if (pause == 0) pause = 1;
  }
}

FileOpenResult OpenLockedFile(const char* path, std::uint32_t lockWaitMilliseconds,
                              FileHandle& file) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself,
  // never what it points to, so that it is refused below.
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? FileOpenResult::kMissing
               : FileOpenResult::kUnusable;
  }
  // A pipe, console or device is turned away before anything is read from it.
  BY_HANDLE_FILE_INFORMATION information{};
  bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(handle, &information) &&
                 (information.dwFileAttributes &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular || !LockWithin(handle, lockWaitMilliseconds)) {
    CloseHandle(handle);
    return FileOpenResult::kUnusable;
  }
  file = reinterpret_cast<FileHandle>(handle);
  return FileOpenResult::kOpened;
}

static HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::size_t ReadLockedFile(FileHandle file, std::uint8_t* buffer, std::size_t count) {
  HANDLE handle = AsHandle(file);
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
  std::size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer + done, static_cast<DWORD>(count - done), &got, nullptr) ||
        got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

static bool WriteAll(HANDLE handle, const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes + done, static_cast<DWORD>(count - done), &put, nullptr) ||
        put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

bool StoreLockedFile(FileHandle file, const std::uint8_t* bytes, std::size_t count) {
  HANDLE handle = AsHandle(file);
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  if (!WriteAll(handle, bytes, count)) return false;
  // The file pointer now stands after the new bytes: cut what lies beyond.
  return SetEndOfFile(handle) != 0;
}

void CloseLockedFile(FileHandle file) {
  HANDLE handle = AsHandle(file);
  OVERLAPPED where{};
  where.Offset = kLockOffset;
  UnlockFileEx(handle, 0, 1, 0, &where);
  CloseHandle(handle);
}

// A sibling of path named "~" and eight hex digits, as long as "tempR.txt":
// where the pool's path fits, so does the temporary one.
static bool TemporarySibling(const char* path, unsigned tag, char* out, std::size_t capacity) {
  const char* slash = std::strrchr(path, '\\');
  const char* forward = std::strrchr(path, '/');
  if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
  std::size_t directoryLength = slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
  constexpr std::size_t kNameLength = 9;
  if (directoryLength + kNameLength + 1 > capacity) return false;
  std::memcpy(out, path, directoryLength);
  std::snprintf(out + directoryLength, kNameLength + 1, "~%08x", tag);
  return true;
}

FileCreateResult CreateWholeFile(const char* path, const std::uint8_t* bytes, std::size_t count) {
  static volatile LONG counter = 0;
  char temporary[MAX_PATH];
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    unsigned tag = static_cast<unsigned>(GetCurrentProcessId()) * 0x10000u +
                   (static_cast<unsigned>(InterlockedIncrement(&counter)) & 0xFFFFu);
    if (!TemporarySibling(path, tag, temporary, sizeof temporary)) return FileCreateResult::kFailed;
    handle = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return FileCreateResult::kFailed;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return FileCreateResult::kFailed;
  bool written = WriteAll(handle, bytes, count);
  written = CloseHandle(handle) && written;
  FileCreateResult result = FileCreateResult::kFailed;
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces what stands at
  // path.
  if (written) {
    if (MoveFileExA(temporary, path, 0)) {
      return FileCreateResult::kCreated;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      result = FileCreateResult::kExists;
  }
  DeleteFileA(temporary);
  return result;
}

}  // namespace velkor::platform

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) velkor::OnProcessAttach();
  if (reason == DLL_THREAD_DETACH) velkor::platform::ThreadEnding();
  if (reason == DLL_PROCESS_DETACH) {
    // A detach with reserved set comes from the process's end, not FreeLibrary.
    velkor::platform::Ending = reserved != nullptr;
    velkor::OnProcessDetach();
  }
  return TRUE;
}
