/*
 * Loads the library and the recording drivers as real modules and gives tests typed pointers into
 * both. SetUp fills api from the library's exports; Driver loads a row's module on demand and
 * keeps it in drivers_ until TearDown. The library goes first at TearDown, while the driver
 * modules are still held.
 */
#include "tests/support/velkor_test.h"

#include <stdexcept>

namespace testing_support {

// Indexed by port / 10, so ports 0 to 99 have a row: port 36 gives row 3, tokenb.dll.
const char* const kDriverFiles[10] = {"rdrser.dll", "rdrusb.dll", "tokena.dll", "tokenb.dll",
                                      "softcert.dll", "ext05.dll",  "ext06.dll",  "ext07.dll",
                                      "ext08.dll",  "ext09.dll"};

template <typename Fn>
static Fn Resolve(void* module, const char* name) {
  return reinterpret_cast<Fn>(ModuleAddress(module, name));
}

RecordingDriver::RecordingDriver(const std::string& fileName) : module_(OpenModule(fileName)) {
  if (module_ == nullptr) {
    throw std::runtime_error("cannot load driver " + fileName + ": " + LastLoadError());
  }
  reset_ = Resolve<recording::ResetFn>(module_, "RecReset");
  setDefault_ = Resolve<recording::SetDefaultFn>(module_, "RecSetDefault");
  pushAnswer_ = Resolve<recording::PushAnswerFn>(module_, "RecPushAnswer");
  failCall_ = Resolve<recording::FailCallFn>(module_, "RecFailCall");
  callCount_ = Resolve<recording::CallCountFn>(module_, "RecCallCount");
  getCall_ = Resolve<recording::GetCallFn>(module_, "RecGetCall");
  if (!reset_ || !setDefault_ || !pushAnswer_ || !failCall_ || !callCount_ || !getCall_) {
    throw std::runtime_error(fileName + " is not a recording driver");
  }
}

RecordingDriver::~RecordingDriver() { CloseModule(module_); }

void RecordingDriver::SetDefault(std::uint32_t slot, std::uint8_t result) { setDefault_(slot, result); }

void RecordingDriver::Answer(std::uint32_t slot, std::uint8_t result, const Bytes& out,
                             std::uint32_t reported) {
  pushAnswer_(slot, result, out.data(), static_cast<std::uint32_t>(out.size()), reported);
}

void RecordingDriver::FailCall(std::uint32_t callNumber, std::uint8_t result) {
  failCall_(callNumber, result);
}

std::vector<Call> RecordingDriver::Calls() const {
  std::vector<Call> calls;
  std::uint32_t count = callCount_();
  for (std::uint32_t i = 0; i < count; ++i) calls.push_back(*getCall_(i));
  return calls;
}

std::vector<Call> RecordingDriver::Calls(std::uint32_t slot) const {
  std::vector<Call> calls;
  for (const Call& call : Calls()) {
    if (call.slot == slot) calls.push_back(call);
  }
  return calls;
}

void RecordingDriver::Reset() { reset_(); }

void VelkorTest::SetUp() { LoadLibrary(); }

void VelkorTest::TearDown() {
  UnloadLibrary();
  for (auto& [row, driver] : drivers_) delete driver;
  drivers_.clear();
}

void VelkorTest::LoadLibrary() {
  library_ = OpenModule(LibraryFileName());
  ASSERT_NE(library_, nullptr) << "cannot load " << LibraryFileName() << ": " << LastLoadError();
// decltype takes the pointer type from the Api field and #name turns the same token into the
// lookup string. An export that is not found leaves its field null without failing here.
#define VELKOR4_RESOLVE(name) api.name = Resolve<decltype(api.name)>(library_, #name);
  VELKOR4_EXPORTS(VELKOR4_RESOLVE)
#undef VELKOR4_RESOLVE
}

void VelkorTest::UnloadLibrary() {
  if (library_ != nullptr) CloseModule(library_);
  library_ = nullptr;
  // Nulls the pointers, which would otherwise lead into an unloaded module; Uea::TearDown relies
  // on null to tell that there is nothing to call.
  api = Api{};
}

RecordingDriver& VelkorTest::Driver(unsigned port) {
  unsigned row = port / 10;
  auto found = drivers_.find(row);
  if (found != drivers_.end()) return *found->second;
  auto* driver = new RecordingDriver(kDriverFiles[row]);
  drivers_[row] = driver;
  return *driver;
}

void VelkorTest::Open(unsigned port) {
  RecordingDriver& driver = Driver(port);
  // A failed ASSERT returns from Open only, so the test body goes on, with the driver's record not
  // reset.
  ASSERT_EQ(api.InitComPort(port, 0), VK_OK) << "port " << port;
  driver.Reset();
}

Bytes Hex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  // Spaces are already gone, so digits pair up however the text was grouped: "0 1 2F" gives 01 2F.
  // An odd last digit is dropped, and a pair that does not start with a hex digit makes std::stoul
  // throw.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace testing_support
