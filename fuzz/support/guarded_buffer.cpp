/*
 * Places a caller buffer in the middle of one heap block, with a known byte on both sides. The
 * constructor fills and poisons these guards, and Check() compares them after a library call.
 * Without AddressSanitizer the poison macros do nothing, so only that comparison detects a stray
 * write.
 */
#include "fuzz/support/guarded_buffer.h"

#include <cstdlib>
#include <cstring>

#include "fuzz/support/library_under_test.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define GUARD_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define GUARD_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#ifndef GUARD_POISON
#define GUARD_POISON(address, size) ((void)(address), (void)(size))
#define GUARD_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace fuzz_support {

namespace {
constexpr std::uint8_t kGuardByte = 0xE3;
}

// A size of 16 allocates 80 bytes: guard at 0-31, buffer at 32-47, guard at 48-79. Poisoning comes
// last, because filling a poisoned guard would itself be reported.
GuardedBuffer::GuardedBuffer(std::size_t size, std::uint8_t fill)
    : block_(static_cast<std::uint8_t*>(std::malloc(size + 2 * kGuard))), size_(size), fill_(fill) {
  if (block_ == nullptr) Fail("out of memory for a caller buffer", "");
  std::memset(block_, kGuardByte, kGuard);
  std::memset(block_ + kGuard, fill, size);
  std::memset(block_ + kGuard + size, kGuardByte, kGuard);
  GUARD_POISON(block_, kGuard);
  GUARD_POISON(block_ + kGuard + size, kGuard);
}

GuardedBuffer::~GuardedBuffer() {
  GUARD_UNPOISON(block_, size_ + 2 * kGuard);
  std::free(block_);
}

void GuardedBuffer::FillPattern(std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  for (std::size_t i = 0; i < size_; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    data()[i] = static_cast<std::uint8_t>(state);
  }
}

void GuardedBuffer::CopyFrom(const std::uint8_t* bytes, std::size_t count) {
  // Surplus input is dropped, so 20 bytes into a size of 16 copy 16; shorter input leaves the rest
  // unchanged.
  std::memcpy(data(), bytes, count < size_ ? count : size_);
}

void GuardedBuffer::Check(const char* exportName) const {
  // The comparison reads the guards itself, so their poison is lifted first and restored
  // afterwards.
  GUARD_UNPOISON(block_, kGuard);
  GUARD_UNPOISON(block_ + kGuard + size_, kGuard);
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (block_[i] != kGuardByte || block_[kGuard + size_ + i] != kGuardByte) {
      Fail("guard bytes of a caller buffer changed by", exportName);
    }
  }
  GUARD_POISON(block_, kGuard);
  GUARD_POISON(block_ + kGuard + size_, kGuard);
}

bool GuardedBuffer::Unchanged() const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (data()[i] != fill_) return false;
  }
  return true;
}

}  // namespace fuzz_support
