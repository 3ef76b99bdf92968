// The random pool. The file is the value of record: every operation reloads
// it under PoolLock (the threads of this process) and the file's own lock
// (other processes); the in-memory copy only carries bytes over when the file
// is shorter than the pool.
#include "soft/random_pool.h"

#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "ports/library_lifecycle.h"

namespace velkor {
namespace {

constexpr std::size_t kPathCapacity = 260;
constexpr char kPoolFileName[] = "tempR.txt";

std::uint8_t RandomPool[kPoolSize];

// Builds "<system directory><separator>tempR.txt". False when the directory
// cannot be reported or the whole path does not fit: the pool then counts as
// unopenable.
bool BuildPoolPath(char (&path)[kPathCapacity]) {
  std::size_t length = platform::SystemDirectoryPath(path, kPathCapacity);
  if (length == 0 || length >= kPathCapacity) return false;
  constexpr std::size_t kNameLength = sizeof kPoolFileName - 1;
  if (length + 1 + kNameLength + 1 > kPathCapacity) return false;
  path[length] = platform::PathSeparator();
  std::memcpy(path + length + 1, kPoolFileName, kNameLength + 1);
  return true;
}

// The lock on the file is held from the load to the end of the store, so
// processes mix one after another and none loses another's mix. It is held
// for microseconds; a file whose lock is not had within this wait (someone
// keeps it) counts as unopenable rather than hanging every pool call of the
// process behind PoolLock.
constexpr std::uint32_t kFileLockWaitMilliseconds = 2000;
// A missing file is created whole; when another process creates it first,
// the mix goes into that file instead. Bounded, for a path that keeps
// reappearing and vanishing (a dangling symbolic link, say).
constexpr int kCreateAttempts = 3;

// Called under PoolLock. Reloads the pool from its file and leaves the file
// open and locked (kOpened), or sets the fill bytes.
platform::FileOpenResult LoadPool(const char* path, platform::FileHandle& file) {
  platform::FileOpenResult opened =
      path != nullptr ? platform::OpenLockedFile(path, kFileLockWaitMilliseconds, file)
                      : platform::FileOpenResult::kUnusable;
  if (opened != platform::FileOpenResult::kOpened) {
    std::memset(RandomPool, kPoolFillByte, kPoolSize);
    return opened;
  }
  // A short file replaces only the bytes it has.
  platform::ReadLockedFile(file, RandomPool, kPoolSize);
  return opened;
}

}  // namespace

void GetRandom(std::uint8_t out[kPoolSize]) {
  char path[kPathCapacity];
  const char* usable = BuildPoolPath(path) ? path : nullptr;
  platform::EnterLock(PoolLock);
  platform::FileHandle file = 0;
  if (LoadPool(usable, file) == platform::FileOpenResult::kOpened) platform::CloseLockedFile(file);
  std::memcpy(out, RandomPool, kPoolSize);
  platform::LeaveLock(PoolLock);
}

// A failed store is not reported: the pool operations have no status. The
// file is written in place, never truncated first, so no reader ever finds
// it empty; a longer file is cut to the pool after the write.
void SetRandom(const std::uint8_t in[kPoolSize]) {
  char path[kPathCapacity];
  const char* usable = BuildPoolPath(path) ? path : nullptr;
  platform::EnterLock(PoolLock);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    platform::FileHandle file = 0;
    platform::FileOpenResult loaded = LoadPool(usable, file);
    for (std::uint32_t i = 0; i < kPoolSize; ++i) RandomPool[i] ^= in[i];
    if (loaded == platform::FileOpenResult::kOpened) {
      platform::StoreLockedFile(file, RandomPool, kPoolSize);
      platform::CloseLockedFile(file);
      break;
    }
    // Something that is there but unusable (a symbolic link, a directory, a
    // FIFO, a file without read or write access, a lock never released) is
    // left alone.
    if (loaded != platform::FileOpenResult::kMissing) break;
    if (platform::CreateWholeFile(usable, RandomPool, kPoolSize) !=
        platform::FileCreateResult::kExists) {
      break;
    }
  }
  platform::LeaveLock(PoolLock);
}

}  // namespace velkor
