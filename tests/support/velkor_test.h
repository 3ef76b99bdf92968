// Test fixture: a freshly loaded library per test, its exports resolved by
// name, and the recording driver modules that it loads.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/velkor4.h"
#include "tests/recording_driver/recording_driver.h"
#include "tests/support/dynamic_library.h"
#include "tests/support/exports.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;
using recording::Call;

// The exports of one loaded library, typed as the header declares them.
struct Api {
#define VELKOR4_API_FIELD(name) decltype(&::name) name = nullptr;
  VELKOR4_EXPORTS(VELKOR4_API_FIELD)
#undef VELKOR4_API_FIELD
};

// One recording driver module, loaded from the same file as the library's.
class RecordingDriver {
 public:
  explicit RecordingDriver(const std::string& fileName);
  ~RecordingDriver();
  RecordingDriver(const RecordingDriver&) = delete;
  RecordingDriver& operator=(const RecordingDriver&) = delete;

  void SetDefault(std::uint32_t slot, std::uint8_t result);
  void Answer(std::uint32_t slot, std::uint8_t result, const Bytes& out = {},
              std::uint32_t reported = 0);
  void FailCall(std::uint32_t callNumber, std::uint8_t result);
  std::vector<Call> Calls() const;
  // Calls of one entry point only.
  std::vector<Call> Calls(std::uint32_t slot) const;
  void Reset();

 private:
  void* module_;
  recording::ResetFn reset_;
  recording::SetDefaultFn setDefault_;
  recording::PushAnswerFn pushAnswer_;
  recording::FailCallFn failCall_;
  recording::CallCountFn callCount_;
  recording::GetCallFn getCall_;
};

// Driver module file names by row, as the library's name table has them.
extern const char* const kDriverFiles[10];

class VelkorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads and unloads the library, so that attach and detach run for real.
  void LoadLibrary();
  void UnloadLibrary();

  // The recording driver of a port's row (loaded on first use in a test).
  RecordingDriver& Driver(unsigned port);
  // Opens a port, expecting success, and forgets the InitCommA call.
  void Open(unsigned port);
  // Calls the driver of port's row received, bytes as captured.
  static Bytes Data(const Call& call) { return Bytes(call.data, call.data + call.dataLength); }

  Api api;

 private:
  void* library_ = nullptr;
  std::map<unsigned, RecordingDriver*> drivers_;
};

Bytes Hex(const std::string& hex);
Bytes Repeat(std::uint8_t value, std::size_t count);
Bytes Concat(std::initializer_list<Bytes> parts);

// A caller buffer of exactly N bytes with guard bytes on both sides.
template <std::size_t N>
class Guarded {
 public:
  static constexpr std::uint8_t kGuard = 0xA5;
  explicit Guarded(std::uint8_t fill = 0xEE) {
    raw_.fill(kGuard);
    std::memset(raw_.data() + kPad, fill, N);
  }
  std::uint8_t* data() { return raw_.data() + kPad; }
  Bytes bytes() const { return Bytes(raw_.begin() + kPad, raw_.begin() + kPad + N); }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kPad; ++i) {
      if (raw_[i] != kGuard || raw_[kPad + N + i] != kGuard) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kPad = 32;
  std::array<std::uint8_t, N + 2 * kPad> raw_;
};

}  // namespace testing_support
