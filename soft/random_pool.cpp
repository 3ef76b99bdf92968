// The random pool. The file is the value of record: every operation reloads
// it under PoolLock; the in-memory copy only carries bytes over when the file
// is shorter than the pool.
#include "soft/random_pool.h"

#include <cstddef>
#include <cstdio>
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

// Called under PoolLock.
void LoadPool(const char* path) {
  std::FILE* file = path != nullptr ? std::fopen(path, "r+b") : nullptr;
  if (file == nullptr) {
    std::memset(RandomPool, kPoolFillByte, kPoolSize);
    return;
  }
  // A short file replaces only the bytes it has.
  std::size_t ignored = std::fread(RandomPool, 1, kPoolSize, file);
  (void)ignored;
  std::fclose(file);
}

// Called under PoolLock. A failed write leaves the file as the system left it
// and is not reported: the pool operations have no status.
void StorePool(const char* path) {
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "w+b");
  if (file == nullptr) return;
  std::size_t ignored = std::fwrite(RandomPool, 1, kPoolSize, file);
  (void)ignored;
  std::fclose(file);
}

}  // namespace

void GetRandom(std::uint8_t out[kPoolSize]) {
  char path[kPathCapacity];
  const char* usable = BuildPoolPath(path) ? path : nullptr;
  platform::EnterLock(PoolLock);
  LoadPool(usable);
  std::memcpy(out, RandomPool, kPoolSize);
  platform::LeaveLock(PoolLock);
}

void SetRandom(const std::uint8_t in[kPoolSize]) {
  char path[kPathCapacity];
  const char* usable = BuildPoolPath(path) ? path : nullptr;
  platform::EnterLock(PoolLock);
  LoadPool(usable);
  for (std::uint32_t i = 0; i < kPoolSize; ++i) RandomPool[i] ^= in[i];
  StorePool(usable);
  platform::LeaveLock(PoolLock);
}

}  // namespace velkor
