// Loading and unloading the library again and again, with a port opened and
// closed each round, uses up nothing: no thread-local index or key, no
// handle, and the library really leaves the process each time. Runs in the
// lifetime folder, beside the library and the lifetime driver modules, and
// does not link the library.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#define EXPORT_CALL __stdcall
#else
#include <unistd.h>
#define EXPORT_CALL
#endif

namespace {

using OpenFn = unsigned char(EXPORT_CALL*)(unsigned, unsigned);
using CloseFn = unsigned char(EXPORT_CALL*)(unsigned);
using ReadFn = unsigned char(EXPORT_CALL*)(unsigned char*, unsigned);
using SerialFn = unsigned char(EXPORT_CALL*)(unsigned, unsigned);
using SetDelayFn = void (*)(std::uint32_t);

constexpr int kRounds = 2000;

// One round: load, open port 1 (the lifetime driver rdrser.dll), read the
// card's identity, close, unload. Returns what went wrong, empty when fine.
std::string Round() {
  const std::string name = testing_support::LibraryFileName();
  void* library = testing_support::OpenModule(name);
  if (library == nullptr) return "load: " + testing_support::LastLoadError();
  auto open = reinterpret_cast<OpenFn>(testing_support::ModuleAddress(library, "InitComPort"));
  auto close = reinterpret_cast<CloseFn>(testing_support::ModuleAddress(library, "CloseCom"));
  auto read = reinterpret_cast<ReadFn>(testing_support::ModuleAddress(library, "ReadID"));
  std::string problem;
  unsigned char id[16] = {};
  if (open == nullptr || close == nullptr || read == nullptr) {
    problem = "exports missing";
  } else if (open(1, 0) != '1') {
    problem = "InitComPort(1) failed";
  } else if (read(id, 1) != '1' || id[0] != 0xA1) {
    problem = "ReadID(1) failed";
  } else if (close(1) != 0x01) {
    problem = "CloseCom(1) failed";
  }
  testing_support::CloseModule(library);
  if (problem.empty() && testing_support::IsModuleLoaded(name)) problem = "still loaded";
  return problem;
}

TEST(UnloadRounds, LibraryLoadsAndUnloadsWithoutEnd) {
  ASSERT_EQ(Round(), "");
  const unsigned long before = testing_support::NextThreadSlot();
  for (int round = 1; round <= kRounds; ++round) {
    std::string problem = Round();
    ASSERT_EQ(problem, "") << "round " << round;
    // Checked each round: once the slots run out, the process dies silently.
    ASSERT_EQ(testing_support::NextThreadSlot(), before)
        << "a thread-local slot used up by round " << round;
  }
#if defined(_WIN32)
  const std::string driver = "rdrser.dll";
#else
  // The library loads driver modules by their full path.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string driver = std::string(here) + "/rdrser.dll";
#endif
  EXPECT_FALSE(testing_support::IsModuleLoaded(driver)) << "the driver module stayed";
}

// An application that unloads the library while another of its threads is
// inside a driver call: the unload lets that call return first, and the
// call's answer arrives; the library leaves the process afterwards.
TEST(UnloadRounds, UnloadWhileAThreadIsInsideADriverCall) {
  // The driver's own copy, to slow it down: the library loads the same file.
#if defined(_WIN32)
  void* driver = testing_support::OpenModule("rdrser.dll");
#else
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  void* driver = testing_support::OpenModule(std::string(here) + "/rdrser.dll");
#endif
  ASSERT_NE(driver, nullptr);
  auto setDelay = reinterpret_cast<SetDelayFn>(testing_support::ModuleAddress(driver, "LtSetDelay"));
  ASSERT_NE(setDelay, nullptr);

  const std::string name = testing_support::LibraryFileName();
  void* library = testing_support::OpenModule(name);
  ASSERT_NE(library, nullptr);
  auto open = reinterpret_cast<OpenFn>(testing_support::ModuleAddress(library, "InitComPort"));
  auto serial = reinterpret_cast<SerialFn>(testing_support::ModuleAddress(library, "GetICSerialNum"));
  ASSERT_NE(serial, nullptr);
  ASSERT_EQ(open(1, 0), '1');
  setDelay(300000);  // 0.3 s inside the driver
  unsigned char answer = 0;
  std::thread caller([&] { answer = serial(0, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  testing_support::CloseModule(library);
  caller.join();
  setDelay(0);
  EXPECT_EQ(answer, '1');
  EXPECT_FALSE(testing_support::IsModuleLoaded(name));
  testing_support::CloseModule(driver);
}

}  // namespace
