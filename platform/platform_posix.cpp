// POSIX implementation of the platform layer (the native build), and the
// library's load and unload hooks.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/platform.h"

#ifndef VELKOR4_SYSTEM_DIRECTORY
#error "VELKOR4_SYSTEM_DIRECTORY must name the directory of the pool file"
#endif

namespace velkor::platform {

namespace {

// The folder of the library's own file, fixed when the library is loaded
// (dladdr may report the path it was opened by, relative to the current
// directory of that moment).
char LibraryFolder[4096];

void FindLibraryFolder() {
  Dl_info info{};
  char resolved[PATH_MAX];
  if (dladdr(reinterpret_cast<void*>(&FindLibraryFolder), &info) == 0 || info.dli_fname == nullptr ||
      realpath(info.dli_fname, resolved) == nullptr) {
    return;
  }
  char* slash = std::strrchr(resolved, '/');
  if (slash == nullptr || static_cast<std::size_t>(slash - resolved) >= sizeof LibraryFolder) return;
  std::memcpy(LibraryFolder, resolved, static_cast<std::size_t>(slash - resolved));
  LibraryFolder[slash - resolved] = '\0';
}

// Loads folder/fileName when folder is absolute and a regular file stands
// there.
ModuleHandle LoadFrom(const char* folder, std::size_t length, const char* fileName) {
  if (length == 0 || folder[0] != '/') return nullptr;
  char path[4096];
  std::size_t nameLength = std::strlen(fileName);
  if (length + 1 + nameLength + 1 > sizeof path) return nullptr;
  std::memcpy(path, folder, length);
  path[length] = '/';
  std::memcpy(path + length + 1, fileName, nameLength + 1);
  struct stat status {};
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// The folders the dynamic loader searches for the library's own
// dependencies: LD_LIBRARY_PATH, the library's RUNPATH, the system folders.
ModuleHandle LoadFromLoaderSearch(const char* fileName) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FindLibraryFolder), &info) == 0 || info.dli_fname == nullptr) {
    return nullptr;
  }
  void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (self == nullptr) return nullptr;
  ModuleHandle found = nullptr;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    auto* list = static_cast<Dl_serinfo*>(std::malloc(size.dls_size));
    if (list != nullptr) {
      std::memcpy(list, &size, sizeof size);
      if (dlinfo(self, RTLD_DI_SERINFO, list) == 0) {
        for (unsigned i = 0; found == nullptr && i < list->dls_cnt; ++i) {
          const char* folder = list->dls_serpath[i].dls_name;
          found = LoadFrom(folder, std::strlen(folder), fileName);
        }
      }
      std::free(list);
    }
  }
  dlclose(self);
  return found;
}

}  // namespace

ModuleHandle OpenModule(const char* fileName) {
  if (ModuleHandle module = LoadFrom(LibraryFolder, std::strlen(LibraryFolder), fileName)) {
    return module;
  }
  return LoadFromLoaderSearch(fileName);
}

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

static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock::storage), "lock storage too small");
static_assert(sizeof(pthread_cond_t) <= sizeof(Condition::storage), "condition storage too small");

static pthread_mutex_t* AsMutex(Lock& lock) {
  return reinterpret_cast<pthread_mutex_t*>(lock.storage);
}
static pthread_cond_t* AsCondition(Condition& condition) {
  return reinterpret_cast<pthread_cond_t*>(condition.storage);
}

void CreateLock(Lock& lock) { pthread_mutex_init(new (lock.storage) pthread_mutex_t, nullptr); }
void DeleteLock(Lock& lock) { pthread_mutex_destroy(AsMutex(lock)); }
void EnterLock(Lock& lock) { pthread_mutex_lock(AsMutex(lock)); }
void LeaveLock(Lock& lock) { pthread_mutex_unlock(AsMutex(lock)); }

// Timed waits count on the monotonic clock: setting the date moves no deadline.
void CreateCondition(Condition& condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(new (condition.storage) pthread_cond_t, &attributes);
  pthread_condattr_destroy(&attributes);
}
void DeleteCondition(Condition& condition) { pthread_cond_destroy(AsCondition(condition)); }
void WaitCondition(Condition& condition, Lock& lock) {
  pthread_cond_wait(AsCondition(condition), AsMutex(lock));
}
bool WaitConditionFor(Condition& condition, Lock& lock, std::uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_cond_timedwait(AsCondition(condition), AsMutex(lock), &deadline) != ETIMEDOUT;
}
void WakeAll(Condition& condition) { pthread_cond_broadcast(AsCondition(condition)); }

__thread void* ThreadValue __attribute__((tls_model("initial-exec"))) = nullptr;

void CreateThreadValue(void (*)(void*)) {}
void DeleteThreadValue() {}

// glibc ties handlers registered from a shared object to that object and
// drops them when it is unloaded.
void OnFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  pthread_atfork(prepare, parent, child);
}

void* AllocateMemory(std::size_t size) {
  void* memory = nullptr;
  return posix_memalign(&memory, 64, size) == 0 ? memory : nullptr;
}
void FreeMemory(void* memory) { std::free(memory); }

std::uintptr_t CurrentThreadId() { return static_cast<std::uintptr_t>(pthread_self()); }

bool ProcessEnding() { return false; }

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

// ---- Files shared between processes ----------------------------------------

static std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// flock locks belong to the open file, not to the process: closing another
// descriptor of the same file elsewhere in the process never drops ours, as
// it would with fcntl record locks. The wait polls, because a blocking flock
// cannot be given a deadline without signals.
static bool LockWithin(int fd, std::uint32_t waitMilliseconds) {
  const std::uint64_t start = MonotonicMilliseconds();
  long pauseMicroseconds = 20;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;  // no locking on this file system
    if (MonotonicMilliseconds() - start >= waitMilliseconds) return false;
    timespec pause{0, pauseMicroseconds * 1000};
    nanosleep(&pause, nullptr);
    if (pauseMicroseconds < 1000) pauseMicroseconds *= 2;
  }
}

FileOpenResult OpenLockedFile(const char* path, std::uint32_t lockWaitMilliseconds,
                              FileHandle& file) {
  // O_NONBLOCK: opening a FIFO or a device never waits for a partner; what
  // is not a regular file is turned away before anything is read from it.
  // O_NOFOLLOW: a symbolic link in the file's place (planted by anyone who
  // may write the folder) is never followed to a file of someone else's;
  // it fails with ELOOP and so counts as unusable, not as missing.
  int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? FileOpenResult::kMissing : FileOpenResult::kUnusable;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      !LockWithin(fd, lockWaitMilliseconds)) {
    close(fd);
    return FileOpenResult::kUnusable;
  }
  file = fd;
  return FileOpenResult::kOpened;
}

std::size_t ReadLockedFile(FileHandle file, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got =
        pread(static_cast<int>(file), buffer + done, count - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

static bool WriteAllAt(int fd, const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(fd, bytes + done, count - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool StoreLockedFile(FileHandle file, const std::uint8_t* bytes, std::size_t count) {
  int fd = static_cast<int>(file);
  if (!WriteAllAt(fd, bytes, count)) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  if (status.st_size > static_cast<off_t>(count))
    return ftruncate(fd, static_cast<off_t>(count)) == 0;
  return true;
}

void CloseLockedFile(FileHandle file) {
  int fd = static_cast<int>(file);
  flock(fd, LOCK_UN);
  close(fd);
}

// A sibling of path named "~" and eight hex digits, as long as "tempR.txt":
// where the pool's path fits, so does the temporary one.
static bool TemporarySibling(const char* path, unsigned tag, char* out, std::size_t capacity) {
  const char* slash = std::strrchr(path, '/');
  std::size_t directoryLength = slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
  constexpr std::size_t kNameLength = 9;
  if (directoryLength + kNameLength + 1 > capacity) return false;
  std::memcpy(out, path, directoryLength);
  std::snprintf(out + directoryLength, kNameLength + 1, "~%08x", tag);
  return true;
}

FileCreateResult CreateWholeFile(const char* path, const std::uint8_t* bytes, std::size_t count) {
  static std::atomic<unsigned> counter{0};
  char temporary[512];
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    unsigned tag = static_cast<unsigned>(getpid()) * 0x10000u + (counter++ & 0xFFFFu);
    if (!TemporarySibling(path, tag, temporary, sizeof temporary)) return FileCreateResult::kFailed;
    fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return FileCreateResult::kFailed;
  }
  if (fd < 0) return FileCreateResult::kFailed;
  bool written = WriteAllAt(fd, bytes, count);
  written = close(fd) == 0 && written;
  FileCreateResult result = FileCreateResult::kFailed;
  // link never replaces what stands at path, a dangling symbolic link
  // included, where an open with O_CREAT would follow it.
  if (written) {
    if (link(temporary, path) == 0) {
      result = FileCreateResult::kCreated;
    } else if (errno == EEXIST) {
      result = FileCreateResult::kExists;
    }
  }
  unlink(temporary);
  return result;
}

}  // namespace velkor::platform

__attribute__((constructor)) static void LibraryLoaded() {
  velkor::platform::FindLibraryFolder();
  velkor::OnProcessAttach();
}
__attribute__((destructor)) static void LibraryUnloaded() { velkor::OnProcessDetach(); }
