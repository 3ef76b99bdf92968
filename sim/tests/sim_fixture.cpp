/*
 * Gives each test its own card folder, loads the library or the card module against it, and takes
 * both down again afterwards. The folder and the transport passphrases travel to the loaded
 * modules through environment variables, so the base SetUp runs before anything is loaded, and the
 * base TearDown runs after the module is closed. A loaded library is reached through a table of
 * resolved function pointers, which is filled on load and emptied on unload so that a test can do
 * both midway. The rest are byte, hex and file helpers, and a way to run this program again as a
 * child that reads a card from a fresh process.
 */
#include "sim/tests/sim_fixture.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ports/driver_entry_table.h"
#include "tests/support/dynamic_library.h"
#if defined(VELKOR_SIM_HAVE_SETTINGS)
#include "velkor4_settings.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace simtest {

using testing_support::CloseModule;
using testing_support::ModuleAddress;
using testing_support::OpenModule;
using testing_support::SetEnvironment;

namespace {

// Steps of 7 wrap at 256 and give distinct bytes within one value: from 0xA3, the byte at index 14
// is 163 + 98 = 261, stored as 5.
Bytes Sequence(std::uint8_t first, std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 7);
  return bytes;
}

}  // namespace

IssueValues StandardValues() {
  IssueValues values;
  values.id = Hex("43 41 52 44 30 30 30 31 32 33 34 35 36 37 38 39");  // byte 7 is not "5"
  // The three starting bytes differ, so a card that mixed up uk, key1 and key2 would be noticed.
  // The PIN and the log count keep the defaults of IssueValues.
  values.uk = Sequence(0x10, 16);
  values.key1 = Sequence(0x51, 16);
  values.key2 = Sequence(0xA3, 16);
  return values;
}

void CardFolderTest::SetUp() {
  folder_ = testing_support::MakeTemporaryDirectory();
  ASSERT_FALSE(folder_.empty());
  SetEnvironment("VELKOR_SIM_DIR", folder_.c_str());
#if defined(VELKOR_SIM_HAVE_SETTINGS)
  // A blank token answers to the transport passphrases that the issuing
  // library presents: the first six characters of its AdminPassphrase, then
  // its SecondPassphrase.
  std::string admin = VELKOR4_SETTING_ADMIN_PASSPHRASE;
  SetEnvironment("VELKOR_SIM_TRANSPORT_PIN", admin.substr(0, 6).c_str());
  SetEnvironment("VELKOR_SIM_TRANSPORT_PASSPHRASE", VELKOR4_SETTING_SECOND_PASSPHRASE);
#endif
}

void CardFolderTest::TearDown() {
  // The folder holds card images with keys: leave nothing behind.
  std::error_code ignored;
  // The error_code overload reports a failed removal there instead of throwing out of TearDown.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  SetEnvironment("VELKOR_SIM_TRANSPORT_PIN", nullptr);
  SetEnvironment("VELKOR_SIM_TRANSPORT_PASSPHRASE", nullptr);
}

std::string CardFolderTest::ImagePath(const std::string& module, unsigned device) const {
  // Module "softcert" and device 1 give "softcert-card1.vcard" inside the folder. Tests read and
  // overwrite images through this path, so it has to match the name the card module uses.
  return folder_ + testing_support::PathSeparator() + module + "-card" + std::to_string(device) +
         ".vcard";
}

void VirtualCardTest::SetUp() {
  CardFolderTest::SetUp();
  if (HasFatalFailure()) return;
  LoadVelkor();
}

void VirtualCardTest::TearDown() {
  UnloadVelkor();
  CardFolderTest::TearDown();
}

// Also called in the middle of a test after UnloadVelkor. The macro below expands once per export,
// and its ASSERT stops at the first name that does not resolve and prints it.
void VirtualCardTest::LoadVelkor() {
  library_ = OpenModule(testing_support::LibraryFileName());
  ASSERT_NE(library_, nullptr);
#define SIM_RESOLVE(name)                                                          \
  api.name = reinterpret_cast<decltype(api.name)>(ModuleAddress(library_, #name)); \
  ASSERT_NE(api.name, nullptr) << #name;
  VELKOR4_EXPORTS(SIM_RESOLVE)
#undef SIM_RESOLVE
}

void VirtualCardTest::UnloadVelkor() {
  // Ports still open at unload keep their contexts: close them first.
  for (unsigned port : openPorts_) {
    // A port that the test closed itself is still in the list, as is one opened twice, so this
    // call can meet a closed port and its result is ignored.
    if (api.CloseCom != nullptr) api.CloseCom(port);
  }
  openPorts_.clear();
  if (library_ != nullptr) CloseModule(library_);
  library_ = nullptr;
  // The old pointers lead into the unloaded library; cleared, they cannot be mistaken for live
  // ones before the next load.
  api = Api();
}

void VirtualCardTest::Open(unsigned port) {
  ASSERT_EQ(api.InitComPort(port, 0), VK_OK);
  // Reached only when the port did open, since the ASSERT above returns first otherwise.
  openPorts_.push_back(port);
}

void VirtualCardTest::Issue(unsigned port) {
  // The erase and the file layout come first; WriteICcard then fills those files with the values,
  // including any the test changed beforehand.
  ASSERT_EQ(api.InitICcard(port), VK_OK);
  ASSERT_EQ(api.WriteICcard(values.id.data(), values.uk.data(), values.pin.data(),
                            values.key1.data(), values.key2.data(), values.logCount, port),
            VK_OK);
}

void VirtualCardTest::VerifyPin(unsigned port, const Bytes& pin) {
  std::uint32_t cell = 0;
  // A failure here is fatal for this helper alone: the calling test is marked as failed but goes
  // on with its next line.
  ASSERT_EQ(api.VerifyPasswd(pin.data(), &cell, port), VK_OK);
}

void CardModuleTest::SetUp() {
  CardFolderTest::SetUp();
  if (HasFatalFailure()) return;
  // VELKOR_SIM_TEST_MODULE names another module built on the same card
  // model (the token bridge) to run these cases against.
  const char* other = std::getenv("VELKOR_SIM_TEST_MODULE");
  // A variable that is set but empty counts as not set.
  const bool shared = other != nullptr && other[0] != '\0';
  module_ = OpenModule(shared ? other : "softcert.dll");
  ASSERT_NE(module_, nullptr);
  for (std::size_t slot = 1; slot < velkor::kDriverSlotCount; ++slot) {
    void* address = ModuleAddress(module_, velkor::kDriverEntryNames[slot]);
    ASSERT_NE(address, nullptr) << velkor::kDriverEntryNames[slot];
    // Slots 1 to 39 are pointers in slot order behind the device slot.
    char* slots = reinterpret_cast<char*>(&card) + offsetof(velkor::DriverEntryTable, InitCommA);
    // Slot 1 lands on InitCommA itself and slot 2 one pointer further. The address is copied as
    // bytes because the fields have different function pointer types.
    std::memcpy(slots + (slot - 1) * sizeof(void*), &address, sizeof(void*));
  }
  std::uint32_t mode = 2;
  ASSERT_EQ(card.InitCommA(kDevice, &mode), std::uint32_t{'1'});
  // The erase puts a blank card in the device (a shared module's card
  // outlives the card folder, so every case starts on an erased one).
  ASSERT_EQ(card.erasedf(kDevice), std::uint32_t{'1'});
}

void CardModuleTest::TearDown() {
  if (module_ != nullptr) {
    card.closecom(kDevice);
    CloseModule(module_);
  }
  // The folder goes last, once the module that keeps its images there is closed.
  CardFolderTest::TearDown();
}

Bytes Hex(const std::string& hex) {
  Bytes bytes;
  // Holds the first digit of a pair, or -1 between pairs. Characters that are not hex digits are
  // skipped, so "43 41" gives 0x43 and 0x41; a single digit left at the end adds no byte.
  int high = -1;
  for (char c : hex) {
    int value = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

Bytes ReadFileBytes(const std::string& path) {
  // A file that cannot be opened reads as empty, which is how tests see that a device has no
  // image.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  // Truncation makes the file exactly these bytes, even when the new content is shorter or empty.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

int RunSelf(const std::vector<std::string>& arguments) {
#if defined(_WIN32)
  char self[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, self, sizeof(self)) == 0) return -1;
  // The quotes keep a path with spaces together as one argument.
  std::string command = std::string("\"") + self + "\"";
  for (const std::string& argument : arguments) command += " \"" + argument + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starts as a failure code, so an exit code that cannot be fetched does not pass for success.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
#else
  // This is merely the child's argv[0]; the program that runs is the one behind /proc/self/exe.
  // With the three arguments of the card mode, argc becomes the 4 that main checks for.
  std::vector<std::string> all = {"velkor_sim_tests"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which therefore stays unchanged until execv has
  // run.
  for (std::string& argument : all) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execv("/proc/self/exe", argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  int status = 0;
  // A child ended by a signal has no exit code and also counts as -1.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
#endif
}

// Runs without the test framework, so each failed step has its own exit code, 2 to 5, which
// RunSelf hands back. The card folder is found through the environment inherited from the parent.
int ReadCardIdChild(unsigned port, const std::string& outputPath) {
  void* library = OpenModule(testing_support::LibraryFileName());
  if (library == nullptr) return 2;
  auto initComPort =
      reinterpret_cast<decltype(&::InitComPort)>(ModuleAddress(library, "InitComPort"));
  auto readId = reinterpret_cast<decltype(&::ReadID)>(ModuleAddress(library, "ReadID"));
  auto closeCom = reinterpret_cast<decltype(&::CloseCom)>(ModuleAddress(library, "CloseCom"));
  if (initComPort == nullptr || readId == nullptr || closeCom == nullptr) return 3;
  if (initComPort(port, 0) != VK_OK) return 4;
  Bytes id(16, 0);
  // The result is kept until the port and the library are closed; the file is written only after a
  // good read.
  VK_RESULT result = readId(id.data(), port);
  closeCom(port);
  CloseModule(library);
  if (result != VK_OK) return 5;
  WriteFileBytes(outputPath, id);
  return 0;
}

}  // namespace simtest
