// POSIX implementation of the platform layer (the native build), and the
// library's load and unload hooks.
#include <dlfcn.h>
#include <link.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/platform.h"
#include "ports/library_lifecycle.h"

#ifndef VELKOR4_SYSTEM_DIRECTORY
#error "VELKOR4_SYSTEM_DIRECTORY must name the directory of the pool file"
#endif

namespace velkor::platform {

static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock::storage), "lock storage too small");

ModuleHandle OpenModule(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

// dlsym on a module handle also searches the module's dependencies, so a
// driver linked against this library would get the library's own export of a
// name it lacks. Only a definition inside the module itself counts.
EntryAddress ModuleEntry(ModuleHandle module, const char* name) {
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) return nullptr;
  link_map* moduleMap = nullptr;
  link_map* symbolMap = nullptr;
  Dl_info info;
  if (dlinfo(module, RTLD_DI_LINKMAP, &moduleMap) != 0 ||
      dladdr1(symbol, &info, reinterpret_cast<void**>(&symbolMap), RTLD_DL_LINKMAP) == 0 ||
      symbolMap != moduleMap) {
    return nullptr;
  }
  EntryAddress address;
  static_assert(sizeof(address) == sizeof(symbol), "function and data pointers differ");
  std::memcpy(&address, &symbol, sizeof(address));
  return address;
}

void CloseModule(ModuleHandle module) { dlclose(module); }

static pthread_mutex_t* AsMutex(Lock& lock) {
  return reinterpret_cast<pthread_mutex_t*>(lock.storage);
}

void CreateLock(Lock& lock) { pthread_mutex_init(new (lock.storage) pthread_mutex_t, nullptr); }
void DeleteLock(Lock& lock) { pthread_mutex_destroy(AsMutex(lock)); }
void EnterLock(Lock& lock) { pthread_mutex_lock(AsMutex(lock)); }
void LeaveLock(Lock& lock) { pthread_mutex_unlock(AsMutex(lock)); }

static pthread_key_t ThreadKey;

void CreateThreadValue(void (*onThreadExit)(void* value)) {
  pthread_key_create(&ThreadKey, onThreadExit);
}
void DeleteThreadValue() { pthread_key_delete(ThreadKey); }
void* GetThreadValue() { return pthread_getspecific(ThreadKey); }
void SetThreadValue(void* value) { pthread_setspecific(ThreadKey, value); }

// The expedited private barrier interrupts only the processors that run a
// thread of this process; it needs registering once, and some kernels and
// sandboxes do not offer it.
static bool BarrierRegistered = false;

static bool RegisterProcessWideBarrier() {
  long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

bool ProcessWideBarrierAvailable() { return BarrierRegistered; }
void ProcessWideBarrier() { syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

std::size_t SystemDirectoryPath(char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
  // The native build stands in for the Windows system directory with one
  // fixed at build time; VELKOR4_TEST_SYSTEM_DIRECTORY is honoured only in
  // builds made for the test suite, so a deployed library reads no variable.
  const char* directory = VELKOR4_SYSTEM_DIRECTORY;
#ifdef VELKOR4_TESTING
  if (const char* override = std::getenv("VELKOR4_TEST_SYSTEM_DIRECTORY")) directory = override;
#endif
  std::size_t length = std::strlen(directory);
  if (length == 0 || length >= capacity) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, directory, length + 1);
  return length;
}

char PathSeparator() { return '/'; }

LocalDate GetLocalDate() {
#ifdef VELKOR4_TESTING
  // Tests set the clock as "YYYYMMDD".
  if (const char* fixed = std::getenv("VELKOR4_TEST_DATE"); fixed && std::strlen(fixed) == 8) {
    int value = std::atoi(fixed);
    return LocalDate{value / 10000, value / 100 % 100, value % 100};
  }
#endif
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace velkor::platform

__attribute__((constructor)) static void LibraryLoaded() {
  velkor::platform::BarrierRegistered = velkor::platform::RegisterProcessWideBarrier();
  velkor::OnProcessAttach();
}
__attribute__((destructor)) static void LibraryUnloaded() { velkor::OnProcessDetach(); }
