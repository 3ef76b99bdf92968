/*
 * Puts the loader, environment, temporary-directory and thread-local calls of the platform behind
 * one set of functions, with a Win32 and a POSIX body for each. Handles travel as void*, so a
 * caller passes what OpenModule returned to ModuleAddress and at last to CloseModule. A failed
 * load comes back as null, and LastLoadError has to be asked before another loader call replaces
 * the reason.
 */
#include "tests/support/dynamic_library.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace testing_support {

#if defined(_WIN32)
void* OpenModule(const std::string& name) { return LoadLibraryA(name.c_str()); }
std::string LastLoadError() { return "error " + std::to_string(GetLastError()); }
void* ModuleAddress(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
bool IsModuleLoaded(const std::string& name) { return GetModuleHandleA(name.c_str()) != nullptr; }
std::string LibraryFileName() { return "VELKOR4.dll"; }
void SetEnvironment(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }
std::string MakeTemporaryDirectory() {
  static std::atomic<int> counter{0};
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  // The process id separates concurrent runs and the counter separates calls; a name that already
  // exists makes CreateDirectoryA fail, and the next number is tried.
  for (;;) {
    std::string path = std::string(base) + "velkor4-test-" + std::to_string(GetCurrentProcessId()) +
                       "-" + std::to_string(counter++);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
  }
}
char PathSeparator() { return '\\'; }
unsigned long NextThreadSlot() {
  DWORD index = TlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  return index;
}
#else
void* OpenModule(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }
std::string LastLoadError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}
void* ModuleAddress(void* module, const char* name) { return dlsym(module, name); }
void CloseModule(void* module) { dlclose(module); }
bool IsModuleLoaded(const std::string& name) {
  // RTLD_NOLOAD loads nothing, but a handle it returns counts as a reference; without the dlclose
  // below, asking would keep the module loaded.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}
std::string LibraryFileName() { return "libvelkor4.so.1"; }
void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr) setenv(name, value, 1);
  else unsetenv(name);
}
std::string MakeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/velkor4-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
  char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}
char PathSeparator() { return '/'; }
unsigned long NextThreadSlot() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return ~0ul;
  pthread_key_delete(key);
  return key;
}
#endif

}  // namespace testing_support
