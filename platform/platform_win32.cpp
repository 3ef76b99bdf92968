// Win32 implementation of the platform layer, and the library's entry point.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "ports/library_lifecycle.h"

namespace velkor::platform {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Lock::storage), "lock storage too small");

ModuleHandle OpenModule(const char* fileName) {
  return reinterpret_cast<ModuleHandle>(LoadLibraryA(fileName));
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
  if (reason == DLL_PROCESS_DETACH) velkor::OnProcessDetach();
  return TRUE;
}
