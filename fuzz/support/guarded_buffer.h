// A caller buffer of exactly the documented size between two guard zones.
// Under AddressSanitizer the guards are poisoned, so any access to them is
// reported at once; Check() also verifies their bytes after every call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_support {

class GuardedBuffer {
 public:
  // The buffer starts filled with `fill` (Unchanged() compares against it).
  explicit GuardedBuffer(std::size_t size, std::uint8_t fill = 0xC5);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() { return block_ + kGuard; }
  const std::uint8_t* data() const { return block_ + kGuard; }
  std::size_t size() const { return size_; }
  // Fills the buffer with a pattern drawn from seed (for input buffers).
  void FillPattern(std::uint32_t seed);
  void CopyFrom(const std::uint8_t* bytes, std::size_t count);
  // Aborts, naming the export, when a guard byte was changed.
  void Check(const char* exportName) const;
  // True while every byte still holds the initial fill.
  bool Unchanged() const;

 private:
  static constexpr std::size_t kGuard = 32;
  std::uint8_t* block_;
  std::size_t size_;
  std::uint8_t fill_;
};

}  // namespace fuzz_support
