// Port lifetimes under many threads and with drivers that call back into the
// library: no call ever runs on a freed context or is answered through
// another port's context. Runs natively (also under AddressSanitizer and
// ThreadSanitizer) and under Wine, against lifetime driver modules whose
// every output byte names the module and device that wrote it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "include/velkor4.h"
#include "tests/lifetime/lifetime_driver.h"
#include "tests/support/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using testing_support::CloseModule;
using testing_support::ModuleAddress;
using testing_support::OpenModule;

constexpr unsigned char kOk = VK_OK;
constexpr unsigned char kNotOpen = VK_PORT_NOT_OPEN;

// The test driver of one module row, loaded from the same file as the
// library loads it, so that both share its state.
class LifetimeDriver {
 public:
  LifetimeDriver(const char* file, unsigned row, unsigned char mark)
      : module_(OpenModule(file)), row_(row), mark_(mark) {
    if (module_ == nullptr) return;
    Resolve(reset_, "LtReset");
    Resolve(setDelay_, "LtSetDelay");
    Resolve(holdOpen_, "LtHoldOpen");
    Resolve(releaseOpen_, "LtReleaseOpen");
    Resolve(openHeld_, "LtOpenHeld");
    Resolve(setCallback_, "LtSetCallback");
    Resolve(logEntries_, "LtLogEntries");
    Resolve(closes_, "LtCloses");
    Resolve(deviceOpen_, "LtDeviceOpen");
    Resolve(insideAtClose_, "LtInsideAtClose");
    Resolve(setRendezvous_, "LtSetRendezvous");
    Resolve(closeResult_, "LtCloseResult");
    if (reset_ != nullptr) reset_(row);
  }
  ~LifetimeDriver() {
    if (module_ != nullptr) CloseModule(module_);
  }
  bool Loaded() const { return module_ != nullptr && closeResult_ != nullptr; }
  unsigned char Mark(unsigned port) const {
    return static_cast<unsigned char>(mark_ | (port % 10));
  }

  void Reset() { reset_(row_); }
  void SetDelay(unsigned micros) { setDelay_(micros); }
  void HoldOpen(unsigned device) { holdOpen_(device); }
  void ReleaseOpen() { releaseOpen_(); }
  bool OpenHeld() { return openHeld_() != 0; }
  void SetCallback(std::uint32_t trigger, std::uint32_t kind, unsigned device,
                   unsigned argument = 0) {
    setCallback_(trigger, kind, device, argument);
  }
  unsigned LogEntries(unsigned device) { return logEntries_(device); }
  unsigned Closes(unsigned device) { return closes_(device); }
  bool DeviceOpen(unsigned device) { return deviceOpen_(device) != 0; }
  unsigned InsideAtClose(unsigned device) { return insideAtClose_(device); }
  void SetRendezvous(unsigned callbacks) { setRendezvous_(callbacks); }
  unsigned CloseResult(unsigned device) { return closeResult_(device); }

 private:
  template <typename Fn>
  void Resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(ModuleAddress(module_, name));
  }
  void* module_;
  unsigned row_;
  unsigned char mark_;
  lifetime::ResetFn reset_ = nullptr;
  lifetime::SetDelayFn setDelay_ = nullptr;
  lifetime::HoldOpenFn holdOpen_ = nullptr;
  lifetime::ReleaseOpenFn releaseOpen_ = nullptr;
  lifetime::OpenHeldFn openHeld_ = nullptr;
  lifetime::SetCallbackFn setCallback_ = nullptr;
  lifetime::CountFn logEntries_ = nullptr;
  lifetime::CountFn closes_ = nullptr;
  lifetime::DeviceFn deviceOpen_ = nullptr;
  lifetime::DeviceFn insideAtClose_ = nullptr;
  lifetime::SetRendezvousFn setRendezvous_ = nullptr;
  lifetime::CloseResultFn closeResult_ = nullptr;
};

// Module rows of the lifetime folder (see CMakeLists.txt).
constexpr unsigned char kMarkA = 0xA0;       // rdrser.dll, ports 0-9
constexpr unsigned char kMarkB = 0xB0;       // rdrusb.dll, ports 10-19
constexpr unsigned char kMarkLinked = 0xC0;  // ext05.dll, ports 50-59, no rsaPrivateEncrypt

bool AllEqual(const unsigned char* bytes, std::size_t length, unsigned char value) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

class Lifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.Loaded()) << "rdrser.dll (lifetime driver) not found";
    ASSERT_TRUE(b_.Loaded()) << "rdrusb.dll (lifetime driver) not found";
  }
  // A port opened again while open may hold several entries (the newest
  // shadowed by the oldest): each is closed.
  void TearDown() override {
    for (unsigned port = 0; port < 100; ++port) {
      for (int entry = 0; entry < 20 && CloseCom(port) != VK_CLOSE_NOT_OPEN; ++entry) {
      }
    }
  }
  LifetimeDriver& DriverOf(unsigned port) { return port < 10 ? a_ : b_; }

  LifetimeDriver a_{"rdrser.dll", 0, kMarkA};
  LifetimeDriver b_{"rdrusb.dll", 1, kMarkB};
};

// A call that takes its time, on another thread.
std::future<unsigned char> SerialNumberLater(unsigned port) {
  return std::async(std::launch::async, [port] { return GetICSerialNum(0, port); });
}

bool ReadyWithin(std::future<unsigned char>& result, int seconds) {
  return result.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

// One call of some kind on a port: "d", or "1" with every output byte from
// the port's own driver. Returns false when an answer came from elsewhere.
struct Outcome {
  bool consistent = true;
  bool logged = false;  // a logged record was signed
};

// A port that was open all along (only ever reopened) never answers "d".
Outcome CallOfKind(unsigned kind, unsigned port, unsigned char mark, bool mayBeClosed) {
  Outcome outcome;
  auto check = [&](unsigned char result, bool outputsRight) {
    if (result == kNotOpen && mayBeClosed) return;
    if (result != kOk || !outputsRight) outcome.consistent = false;
  };
  switch (kind % 7) {
    case 0: {
      unsigned char id[16] = {};
      unsigned char result = ReadID(id, port);
      check(result, AllEqual(id, sizeof id, mark));
      break;
    }
    case 1: {
      unsigned char tag[17] = "LIFETIME-TAG";
      unsigned char data[20] = {1, 2, 3};
      unsigned char record[190] = {};
      unsigned char result = SignDatawithHead('1', '2', tag, 0, data, sizeof data, record, port);
      bool right = record[0] == '2' && AllEqual(record + 1, 16, mark) &&
                   AllEqual(record + 33, 6, mark) && AllEqual(record + 56, 6, mark) &&
                   AllEqual(record + 62, 128, mark);
      check(result, right);
      outcome.logged = result == kOk;
      break;
    }
    case 2: {
      unsigned char pin[6] = {'1', '2', '3', '4', '5', '6'};
      unsigned int scratch = 0;
      check(VerifyPasswd(pin, &scratch, port), true);
      break;
    }
    case 3:
      check(InitICcard(port), true);
      break;
    case 4: {
      unsigned char body[1022] = {};
      unsigned int length = 0;
      unsigned char result = ReadCER(4, &length, body, port);
      check(result, length == 32 && AllEqual(body, 32, mark));
      break;
    }
    case 5: {
      unsigned char buffer[20] = {};
      unsigned int length = 0;
      unsigned char result = ReadTMdata(0, &length, buffer, port);
      check(result, length == 6 && AllEqual(buffer, 6, mark));
      break;
    }
    default:
      check(GetICSerialNum(kind, port), true);
      break;
  }
  return outcome;
}

// Callers sign, read and verify through ports of two modules while churn
// threads close, reopen and replace them. Every answer is the right port's or
// "d", and each device got exactly the log entries of the records that its
// own port reported signed. Two of the ports are only ever reopened, never
// closed: their calls, multi-step ones included, never answer "d".
TEST_F(Lifetime, CloseAndReopenDuringCallsOfEveryKind) {
  const unsigned ports[] = {1, 2, 11, 12, 3, 13};
  constexpr unsigned kClosedToo = 4;  // the first four are also closed
  constexpr unsigned kPorts = sizeof ports / sizeof ports[0];
  for (unsigned port : ports) ASSERT_EQ(InitComPort(port, 0), kOk);
  a_.SetDelay(20);
  b_.SetDelay(20);

  constexpr int kCallers = 6;
  constexpr int kCallsPerCaller = 1500;
  std::atomic<int> callersLeft{kCallers};
  std::atomic<unsigned> wrong{0};
  std::atomic<unsigned> logged[kPorts] = {};

  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerCaller; ++i) {
        unsigned which = static_cast<unsigned>(i + t) % kPorts;
        unsigned port = ports[which];
        Outcome outcome = CallOfKind(static_cast<unsigned>(i * 3 + t), port,
                                     DriverOf(port).Mark(port), which < kClosedToo);
        if (!outcome.consistent) wrong.fetch_add(1);
        if (outcome.logged) logged[which].fetch_add(1);
      }
      callersLeft.fetch_sub(1);
    });
  }
  // Close one port, open its neighbour of the other module, reopen it; and
  // open ports that are open already, which replaces their context.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      unsigned round = 0;
      while (callersLeft.load() > 0) {
        unsigned port = ports[(round + static_cast<unsigned>(t) * 2) % kClosedToo];
        unsigned other = port < 10 ? port + 10 : port - 10;
        CloseCom(port);
        InitComPort(other, 0);
        InitComPort(port, 0);
        if (round % 3 == 0) InitComPort(port, 0);
        InitComPort(ports[kClosedToo + round % 2], 0);
        ++round;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrong.load(), 0u) << "answers from another port or module, or \"d\" from an open port";
  for (unsigned which = 0; which < kPorts; ++which) {
    unsigned port = ports[which];
    EXPECT_EQ(DriverOf(port).LogEntries(port % 10), logged[which].load())
        << "log entries on port " << port;
  }
}

// Multi-step exports that another thread's reopen overtakes finish on the
// context they started with: every step reaches the driver.
TEST_F(Lifetime, ReopenDuringMultiStepExportsFinishesOnTheOldContext) {
  struct Case {
    const char* name;
    unsigned delayMicros;  // of each step: BackupLog reads the whole log
    unsigned char (*run)(unsigned port);
  };
  const Case cases[] = {
      {"SignDatawithHead", 20000,
       [](unsigned port) {
         unsigned char tag[17] = "REOPENED";
         unsigned char data[8] = {1, 2, 3};
         unsigned char record[190];
         return SignDatawithHead('1', '2', tag, 0, data, sizeof data, record, port);
       }},
      {"BackupLog", 1000,
       [](unsigned port) {
         unsigned char tag[17] = "REOPENED";
         unsigned char count = 0;
         static unsigned char data[255 * 17];
         unsigned char record[190];
         return BackupLog(tag, 0, &count, data, record, port);
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(InitComPort(5, 0), kOk);
    a_.SetDelay(c.delayMicros);
    auto result = std::async(std::launch::async, c.run, 5u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(InitComPort(5, 0), kOk) << c.name;
    EXPECT_EQ(result.get(), kOk) << c.name << " was refused after the reopen";
    a_.SetDelay(0);
    EXPECT_EQ(CloseCom(5), VK_CLOSED);
  }
  EXPECT_EQ(a_.LogEntries(5), 1u) << "the record's log entry";
}

// Drivers that close each other's ports from inside calls, two in a pair and
// three in a ring: no close waits for the other, each CloseCom answers at
// once, and each device is closed once its last call has returned.
TEST_F(Lifetime, DriversClosingEachOthersPortsFromInsideCalls) {
  for (unsigned ring : {2u, 3u}) {
    const unsigned ports[] = {1, 2, 3};
    for (unsigned i = 0; i < ring; ++i) {
      ASSERT_EQ(InitComPort(ports[i], 0), kOk);
      a_.SetCallback(lifetime::kOnGetICCSN, lifetime::kCloseOtherPort, ports[i],
                     ports[(i + 1) % ring]);
    }
    a_.SetRendezvous(ring);
    std::vector<std::future<unsigned char>> calls;
    for (unsigned i = 0; i < ring; ++i) calls.push_back(SerialNumberLater(ports[i]));
    for (unsigned i = 0; i < ring; ++i) {
      ASSERT_TRUE(ReadyWithin(calls[i], 20)) << "ring of " << ring << ": a close waits forever";
      EXPECT_EQ(calls[i].get(), kOk);
    }
    for (unsigned i = 0; i < ring; ++i) {
      unsigned char id[16];
      EXPECT_EQ(a_.CloseResult(ports[i]), VK_CLOSED) << "ring of " << ring;
      EXPECT_EQ(a_.Closes(ports[i]), 1u) << "ring of " << ring << ", port " << ports[i];
      EXPECT_FALSE(a_.DeviceOpen(ports[i]));
      EXPECT_EQ(ReadID(id, ports[i]), kNotOpen);
    }
    // Ports closed that way open again as any other.
    ASSERT_EQ(InitComPort(ports[0], 0), kOk);
    EXPECT_TRUE(a_.DeviceOpen(ports[0]));
    EXPECT_EQ(CloseCom(ports[0]), VK_CLOSED);
    a_.Reset();
  }
}

// A driver that closes its own port from inside an entry point: the call
// goes on with the context it holds, and the port is closed afterwards.
TEST_F(Lifetime, DriverClosesItsOwnPortFromInsideACall) {
  ASSERT_EQ(InitComPort(3, 0), kOk);
  a_.SetCallback(lifetime::kOnGetICCSN, lifetime::kCloseOwnPort, 3);
  EXPECT_EQ(GetICSerialNum(0, 3), kOk);
  EXPECT_EQ(a_.Closes(3), 1u);
  EXPECT_EQ(GetICSerialNum(0, 3), kNotOpen);
  EXPECT_EQ(CloseCom(3), VK_CLOSE_NOT_OPEN);

  // Inside a signed record: the identity read closes the port, so the steps
  // after it find the port closed and nothing is logged.
  ASSERT_EQ(InitComPort(4, 0), kOk);
  a_.SetCallback(lifetime::kOnReadrec, lifetime::kCloseOwnPort, 4);
  unsigned char tag[17] = {};
  unsigned char record[190];
  EXPECT_EQ(SignDatawithHead('1', '2', tag, 0, tag, 3, record, 4), kNotOpen);
  EXPECT_EQ(a_.LogEntries(4), 0u);
  EXPECT_EQ(a_.Closes(4), 1u);
  EXPECT_EQ(ReadID(record, 4), kNotOpen);
}

// A driver that opens ports from inside InitCommA: no deadlock, both open.
TEST_F(Lifetime, DriverOpensPortsFromInsideInitCommA) {
  a_.SetCallback(lifetime::kOnInitCommA, lifetime::kOpenOtherPort, 5, 15);
  auto opened = std::async(std::launch::async, [] { return InitComPort(5, 0); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "InitComPort from inside InitCommA deadlocked";
  EXPECT_EQ(opened.get(), kOk);
  unsigned char id[16];
  EXPECT_EQ(ReadID(id, 5), kOk);
  EXPECT_TRUE(AllEqual(id, 16, a_.Mark(5)));
  EXPECT_EQ(ReadID(id, 15), kOk);
  EXPECT_TRUE(AllEqual(id, 16, b_.Mark(15)));

  // Opening its own port again from inside its open: the outer open's
  // context replaces the inner one's.
  a_.SetCallback(lifetime::kOnInitCommA, lifetime::kReopenOwnPort, 6);
  EXPECT_EQ(InitComPort(6, 0), kOk);
  EXPECT_EQ(ReadID(id, 6), kOk);
  EXPECT_EQ(CloseCom(6), VK_CLOSED);
  EXPECT_EQ(CloseCom(6), VK_CLOSE_NOT_OPEN);
}

// Threads that have called once and live on (a pool, a server) keep nothing
// that later threads need: one more thread's calls return.
TEST_F(Lifetime, LiveThreadsThatHaveCalledLeaveRoomForMore) {
  ASSERT_EQ(InitComPort(1, 0), kOk);
  constexpr int kLiveThreads = 300;
  std::atomic<int> called{0};
  std::atomic<bool> finish{false};
  std::vector<std::thread> live;
  for (int t = 0; t < kLiveThreads; ++t) {
    live.emplace_back([&] {
      unsigned char id[16];
      ReadID(id, 1);
      ReadID(id, 9);  // not open
      called.fetch_add(1);
      while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  while (called.load() < kLiveThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto more = std::async(std::launch::async, [] {
    unsigned char id[16];
    return static_cast<unsigned char>(ReadID(id, 1) == kOk && ReadID(id, 9) == kNotOpen);
  });
  bool returned = ReadyWithin(more, 20);
  finish = true;
  for (std::thread& thread : live) thread.join();
  ASSERT_TRUE(returned) << "a call of thread " << kLiveThreads + 1 << " never returned";
  EXPECT_EQ(more.get(), 1);
}

// A reopen that comes while a close waits for a slow call opens the device
// after that close has shut it: the library and the device agree that the
// port is open.
TEST_F(Lifetime, ReopenWhileACloseWaitsOpensAFreshDevice) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(InitComPort(8, 0), kOk);
    a_.SetDelay(200000);
    auto call = SerialNumberLater(8);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto close = std::async(std::launch::async, [] { return CloseCom(8); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto reopen = std::async(std::launch::async, [] { return InitComPort(8, 0); });
    EXPECT_EQ(call.get(), kOk);
    EXPECT_EQ(close.get(), VK_CLOSED);
    EXPECT_EQ(reopen.get(), kOk);
    a_.SetDelay(0);
    unsigned char id[16];
    EXPECT_EQ(ReadID(id, 8), kOk);
    EXPECT_TRUE(a_.DeviceOpen(8)) << "round " << round << ": port 8 open, its device closed";
    EXPECT_EQ(CloseCom(8), VK_CLOSED);
    EXPECT_FALSE(a_.DeviceOpen(8));
  }
}

// A driver that closes its port from inside a call while other threads'
// calls are inside it: CloseCom does not wait for them (they might be
// waiting for this thread); the last call to return closes the device, so
// closecom comes after every one of them, and all succeed.
TEST_F(Lifetime, CloseFromInsideACallWaitsForOtherThreadsCalls) {
  ASSERT_EQ(InitComPort(3, 0), kOk);
  a_.SetDelay(200000);
  a_.SetCallback(lifetime::kOnReadrec, lifetime::kCloseOwnPort, 3);
  auto closing = std::async(std::launch::async, [] {
    unsigned char id[16];
    return ReadID(id, 3);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::future<unsigned char>> others;
  for (int t = 0; t < 3; ++t) {
    others.push_back(std::async(std::launch::async, [] {
      unsigned char data[20];
      unsigned int length = 0;
      return ReadTMdata(0, &length, data, 3);
    }));
  }
  for (auto& other : others) EXPECT_EQ(other.get(), kOk);
  EXPECT_EQ(closing.get(), kOk);
  a_.SetDelay(0);
  EXPECT_EQ(a_.Closes(3), 1u);
  EXPECT_EQ(a_.InsideAtClose(3), 0u) << "closecom came while calls were inside the driver";
  EXPECT_EQ(GetICSerialNum(0, 3), kNotOpen);
}

#if defined(_WIN32)
DWORD WINAPI SerialNumberOfPort2(LPVOID) { return GetICSerialNum(0, 2); }
#endif

// A thread that ends inside a driver call (ExitThread on Windows,
// pthread_exit natively) leaves no hold behind: the port closes.
TEST_F(Lifetime, ThreadEndingInsideADriverCallHoldsNothing) {
  ASSERT_EQ(InitComPort(2, 0), kOk);
  a_.SetCallback(lifetime::kOnGetICCSN, lifetime::kEndThread, 2);
#if defined(_WIN32)
  HANDLE ending = CreateThread(nullptr, 0, SerialNumberOfPort2, nullptr, 0, nullptr);
  ASSERT_NE(ending, nullptr);
  WaitForSingleObject(ending, INFINITE);
  CloseHandle(ending);
#else
  std::thread ending([] { GetICSerialNum(0, 2); });
  ending.join();
#endif
  auto close = std::async(std::launch::async, [] { return CloseCom(2); });
  ASSERT_TRUE(ReadyWithin(close, 20)) << "CloseCom waits for a thread that has ended";
  EXPECT_EQ(close.get(), VK_CLOSED);
  EXPECT_EQ(a_.Closes(2), 1u);
}

// A device that takes its time to open holds up only its own caller.
TEST_F(Lifetime, SlowOpenHoldsUpNoOtherPort) {
  ASSERT_EQ(InitComPort(12, 0), kOk);
  a_.HoldOpen(9);
  auto slow = std::async(std::launch::async, [] { return InitComPort(9, 0); });
  for (int i = 0; i < 20000 && !a_.OpenHeld(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(a_.OpenHeld());

  auto others = std::async(std::launch::async, [] {
    unsigned char id[16];
    bool fine = InitComPort(11, 0) == kOk;
    fine = fine && ReadID(id, 12) == kOk;
    fine = fine && CloseCom(11) == VK_CLOSED;
    fine = fine && CloseCom(13) == VK_CLOSE_NOT_OPEN;  // never opened
    fine = fine && InitComPort(8, 0) == kOk;           // same module, other device
    fine = fine && CloseCom(8) == VK_CLOSED;
    return fine;
  });
  bool done = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  a_.ReleaseOpen();
  EXPECT_TRUE(done) << "other ports waited for the slow open";
  EXPECT_EQ(slow.get(), kOk);
  if (done) {
    EXPECT_TRUE(others.get());
  }
  EXPECT_EQ(CloseCom(9), VK_CLOSED);
}

// A driver module linked against the library that lacks an entry point gets
// nothing in that slot, not the library's own export of the same name.
TEST(LifetimeModules, EntryPointsComeFromTheModuleItself) {
  ASSERT_EQ(InitComPort(51, 0), kOk);
  const VK_MODULE_SLOT* table = GetDllList();
  const VK_MODULE_SLOT* linked = nullptr;
  for (int i = 0; i < 10; ++i) {
    if (std::strcmp(table[i].name, "ext05.dll") == 0) linked = &table[i];
  }
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->entries[32], nullptr) << "rsaPrivateEncrypt filled from elsewhere";
  EXPECT_NE(linked->entries[25], nullptr);

  unsigned char input[16] = {};
  unsigned char output[128];
  unsigned int length = 0;
  EXPECT_EQ(SignData(0, input, sizeof input, output, &length, 51), VK_NO_ENTRY_POINT);
  unsigned char id[16];
  EXPECT_EQ(ReadID(id, 51), kOk);
  EXPECT_TRUE(AllEqual(id, 16, static_cast<unsigned char>(kMarkLinked | 1)));
  EXPECT_EQ(CloseCom(51), VK_CLOSED);
}

#if defined(_WIN32)
// Entry points built for another argument count: the call is reported,
// the library's stack survives, and entry points of the right count work.
TEST(LifetimeModules, WrongArgumentCountIsReportedNotFatal) {
  ASSERT_EQ(InitComPort(61, 0), kOk);
  unsigned char id[16];
  EXPECT_EQ(ReadID(id, 61), VK_BAD_DRIVER_CALL);         // readrec removes 16 of 20 bytes
  EXPECT_EQ(GetICSerialNum(0, 61), VK_BAD_DRIVER_CALL);  // GetICCSN removes 12 of 8
  unsigned char buffer[20];
  unsigned int length = 0;
  EXPECT_EQ(ReadTMdata(0, &length, buffer, 61), kOk);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(CloseCom(61), VK_CLOSED);
}

// A module planted in the current directory is never loaded; the same
// module in a folder on PATH is.
TEST(LifetimeModules, CurrentDirectoryIsNotSearched) {
  std::string folder = testing_support::MakeTemporaryDirectory();
  ASSERT_FALSE(folder.empty());
  char here[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, here, MAX_PATH), 0u);
  std::string source(here);
  source = source.substr(0, source.find_last_of("\\/") + 1) + "rdrser.dll";
  std::string planted = folder + "\\ext07.dll";
  ASSERT_TRUE(CopyFileA(source.c_str(), planted.c_str(), FALSE));

  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  unsigned char fromCurrent = InitComPort(71, 0);
  SetCurrentDirectoryA(previous);
  EXPECT_EQ(fromCurrent, VK_OPEN_FAILED) << "ext07.dll was loaded from the current directory";

  char path[32767];
  DWORD length = GetEnvironmentVariableA("PATH", path, sizeof path);
  std::string oldPath(path, length);
  SetEnvironmentVariableA("PATH", (folder + ";" + oldPath).c_str());
  unsigned char fromPath = InitComPort(72, 0);
  SetEnvironmentVariableA("PATH", oldPath.c_str());
  EXPECT_EQ(fromPath, kOk) << "ext07.dll on PATH was not found";
  CloseCom(72);
}
#else
enum class ChildEnd { kSucceeded, kFailed, kHung };

// Waits up to 10 s for a child to exit; one that is still there then is
// killed.
ChildEnd WaitForChild(pid_t child) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::kSucceeded
                                                           : ChildEnd::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return ChildEnd::kHung;
}

// The child of a fork has none of the parent's other threads: a close there
// must not wait for the call one of them was making at the fork.
TEST_F(Lifetime, CloseInAForkedChildDoesNotWaitForVanishedThreads) {
  ASSERT_EQ(InitComPort(7, 0), kOk);
  a_.SetDelay(300000);  // each driver call takes 0.3 s
  std::thread caller([] { GetICSerialNum(0, 7); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the driver now
  pid_t child = fork();
  if (child == 0) _exit(CloseCom(7) == VK_CLOSED ? 0 : 1);
  ASSERT_GT(child, 0);
  ChildEnd end = WaitForChild(child);
  caller.join();
  a_.SetDelay(0);
  EXPECT_NE(end, ChildEnd::kHung) << "CloseCom in the child waited for a thread that is not there";
  EXPECT_EQ(end, ChildEnd::kSucceeded);
}

// A fork while other threads open and close ports and mix the pool: every
// lock of the library is free in the child, which opens, closes and mixes.
TEST_F(Lifetime, ForkWhileOtherThreadsOpenPortsAndMixThePool) {
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    while (!stop.load()) {
      InitComPort(13, 0);
      CloseCom(13);
    }
  });
  std::thread mixer([&] {
    unsigned char value[16] = {1, 2, 3};
    while (!stop.load()) {
      SetRandom(value);
      GetRandom(value);
    }
  });
  int hung = 0, failed = 0;
  for (int round = 0; round < 100; ++round) {
    pid_t child = fork();
    if (child == 0) {
      unsigned char value[16];
      bool fine = InitComPort(14, 0) == kOk && CloseCom(14) == VK_CLOSED;
      GetRandom(value);
      _exit(fine ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ChildEnd end = WaitForChild(child);
    hung += end == ChildEnd::kHung;
    failed += end == ChildEnd::kFailed;
  }
  stop = true;
  opener.join();
  mixer.join();
  EXPECT_EQ(hung, 0) << "children that hung on a lock";
  EXPECT_EQ(failed, 0);
}

// A driver module whose start-up code forks while the library loads it:
// the open neither hangs nor fails.
TEST_F(Lifetime, ModuleThatForksWhileLoadingOpens) {
  auto opened = std::async(std::launch::async, [] { return InitComPort(61, 0); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the fork in the module's start-up code hung";
  EXPECT_EQ(opened.get(), kOk);
  unsigned char id[16];
  EXPECT_EQ(ReadID(id, 61), kOk);
  EXPECT_TRUE(AllEqual(id, sizeof id, 0xE1));
  EXPECT_EQ(CloseCom(61), VK_CLOSED);
}

// A real-time thread whose driver sleeps 100 us and a normal one calling on
// one port, both on one processor: the real-time thread never waits long for the lower-priority
// thread that holds the port's lock, which a lock that spins would let it
// do for seconds.
TEST_F(Lifetime, RealTimeCallerBesideANormalOneOnOneProcessor) {
  ASSERT_EQ(InitComPort(4, 0), kOk);
  a_.SetDelay(100);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  std::atomic<bool> stop{false};
  // The normal thread's call holds the port and returns without reaching
  // the driver (a record type that does not exist): it takes and leaves the
  // port's lock as often as it can.
  std::thread normal([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    unsigned char tag[17] = {};
    unsigned char record[190];
    while (!stop.load()) SignDatawithHead('0', '9', tag, 0, tag, 1, record, 4);
  });
  std::atomic<int> setup{0};  // 1: running real-time, 2: not allowed here
  double slowest = 0;
  std::thread realTime([&] {
    sched_param priority{};
    priority.sched_priority = 10;
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
      setup = 2;
      return;
    }
    setup = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      const auto started = std::chrono::steady_clock::now();
      GetICSerialNum(0, 4);
      std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
      if (took.count() > slowest) slowest = took.count();
    }
  });
  realTime.join();
  stop = true;
  normal.join();
  a_.SetDelay(0);
  if (setup.load() == 2) GTEST_SKIP() << "no real-time scheduling for this process";
  EXPECT_LT(slowest, 100.0) << "slowest call of the real-time thread, in ms";
}

// Two rows whose files the loader resolves to one module (here a link) would
// answer for each other's cards: the second row is refused.
TEST(LifetimeModules, TwoRowsOnOneLoadedModuleAreRefused) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  std::string link = std::string(here) + "/ext08.dll";
  unlink(link.c_str());
  ASSERT_EQ(symlink("rdrser.dll", link.c_str()), 0);
  ASSERT_EQ(InitComPort(1, 0), kOk);
  EXPECT_EQ(InitComPort(81, 0), VK_OPEN_FAILED);
  unsigned char id[16];
  EXPECT_EQ(ReadID(id, 81), kNotOpen);
  EXPECT_EQ(CloseCom(1), VK_CLOSED);
  unlink(link.c_str());
}

TEST(LifetimeModules, CurrentDirectoryIsNotSearched) {
  std::string folder = testing_support::MakeTemporaryDirectory();
  ASSERT_FALSE(folder.empty());
  char here[4096];
  ssize_t length = readlink("/proc/self/exe", here, sizeof here - 1);
  ASSERT_GT(length, 0);
  std::string source(here, static_cast<std::size_t>(length));
  source = source.substr(0, source.rfind('/') + 1) + "rdrser.dll";
  std::string planted = folder + "/ext07.dll";
  ASSERT_EQ(symlink(source.c_str(), planted.c_str()), 0);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  unsigned char fromCurrent = InitComPort(71, 0);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(fromCurrent, VK_OPEN_FAILED);
  unlink(planted.c_str());
  rmdir(folder.c_str());
}
#endif

}  // namespace
