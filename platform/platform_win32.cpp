// Win32 implementation of the platform layer, and the library's entry point.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "ports/library_lifecycle.h"

namespace velkor::platform {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Lock::storage), "lock storage too small");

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
  char* path = new (std::nothrow) char[needed];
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
  delete[] path;
  return found;
}

EntryAddress ModuleEntry(ModuleHandle module, const char* name) {
  return reinterpret_cast<EntryAddress>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

static CRITICAL_SECTION* AsSection(Lock& lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock.storage);
}

void CreateLock(Lock& lock) { InitializeCriticalSection(new (lock.storage) CRITICAL_SECTION); }
void DeleteLock(Lock& lock) { DeleteCriticalSection(AsSection(lock)); }
void EnterLock(Lock& lock) { EnterCriticalSection(AsSection(lock)); }
void LeaveLock(Lock& lock) { LeaveCriticalSection(AsSection(lock)); }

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
void* GetThreadValue() { return TlsGetValue(ThreadIndex); }
void SetThreadValue(void* value) { TlsSetValue(ThreadIndex, value); }

// Called from the library's entry point when a thread ends.
static void ThreadEnding() {
  if (ThreadIndex == TLS_OUT_OF_INDEXES || ThreadExitHook == nullptr) return;
  if (void* value = TlsGetValue(ThreadIndex)) ThreadExitHook(value);
}

// FlushProcessWriteBuffers would serve on Windows itself, but the Wine that
// the tests run on does not implement it; readers fence themselves instead.
bool ProcessWideBarrierAvailable() { return false; }
void ProcessWideBarrier() { MemoryBarrier(); }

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

}  // namespace velkor::platform

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) velkor::OnProcessAttach();
  if (reason == DLL_THREAD_DETACH) velkor::platform::ThreadEnding();
  if (reason == DLL_PROCESS_DETACH) velkor::OnProcessDetach();
  return TRUE;
}
