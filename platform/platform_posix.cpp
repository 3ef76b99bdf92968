// POSIX implementation of the platform layer (the native build), and the
// library's load and unload hooks.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// The handler is dropped when the library is unloaded: glibc ties handlers
// registered from a shared object to that object.
void OnForkChild(void (*onChild)()) { pthread_atfork(nullptr, nullptr, onChild); }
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
  velkor::platform::BarrierRegistered = velkor::platform::RegisterProcessWideBarrier();
  velkor::OnProcessAttach();
}
__attribute__((destructor)) static void LibraryUnloaded() { velkor::OnProcessDetach(); }
