// Thread stress, meant for ThreadSanitizer: the port table and the random
// pool under many threads at once.
//  - churn threads open and close ports of their own, over and over;
//  - caller threads call through ports that stay open for the whole run,
//    and through the churned ones while they are closed and reopened: there
//    every answer is "1" or "d"; and they look the churned ones up with a
//    call that is refused after the lookup, before any driver call ("2" or
//    "d").
//  - pool threads mix distinct values with SetRandom beside GetRandom;
//  - first of all, digest threads call softDHA and softMD5 all at once, the
//    library's first digests, which measure and choose the block functions'
//    forms while the others wait: every thread must get the same digests.
// The fuzz drivers answer "1" to everything (no bytes come back). At the
// end the pool must equal the starting pool XOR every mixed value, and
// every open port must close. Exits non-zero on any failed expectation;
// ThreadSanitizer's own reports make it exit non-zero as well.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/feed/fuzz_feed.h"
#include "fuzz/support/library_under_test.h"

using fuzz_support::Require;

namespace {

fuzz_support::Exports Api;

constexpr int kRounds = 1500;
constexpr std::uint8_t kStablePorts[] = {0, 21, 47, 93};
constexpr std::uint8_t kChurnPorts[] = {5, 12, 33, 58, 64, 71, 86, 99};  // one per churn thread
constexpr int kCallerThreads = 6;
constexpr int kPoolThreads = 6;
constexpr int kMixesPerPoolThread = 150;

std::atomic<bool> ChurnRunning{true};

void Churn(std::uint8_t port) {
  for (int round = 0; round < kRounds; ++round) {
    Require(Api.InitComPort(port, 0) == VK_OK, "a port did not open under load", "");
    Require(Api.CloseCom(port) == VK_CLOSED, "a port did not close under load", "");
  }
}

// Calls that need nothing back from the driver: every one answers "1", or
// "d" on a port that may be closed beside it.
void CallThrough(std::uint8_t port, unsigned round, bool mayBeClosed = false) {
  auto expect = [mayBeClosed](std::uint8_t result, const char* name) {
    Require(result == VK_OK || (mayBeClosed && result == VK_PORT_NOT_OPEN),
            "an unexpected result under load from", name);
  };
  switch (round % 6) {
    case 0:
      expect(Api.ResetIC(round, 0, port), "ResetIC");
      break;
    case 1:
      expect(Api.GetICSerialNum(round, port), "GetICSerialNum");
      break;
    case 2:
      expect(Api.ICExternAuth(port), "ICExternAuth");
      break;
    case 3:
      expect(Api.GetICR(1, round, port), "GetICR");
      break;
    case 4:
      if (Api.ResetLog != nullptr) expect(Api.ResetLog(10, port), "ResetLog");
      break;
    default: {
      unsigned int length = 0;
      std::uint8_t buffer[20];
      expect(Api.ReadTMdata(0, &length, buffer, port), "ReadTMdata");
      break;
    }
  }
}

// A signed record of an unknown type: the port is looked up, then the call
// is refused before the driver is reached.
void LookUp(std::uint8_t port) {
  if (Api.SignDatawithHead == nullptr) return;
  std::uint8_t tag[17] = {}, out[190];
  std::uint8_t result = Api.SignDatawithHead('1', '3', tag, 0, tag, 0, out, port);
  Require(result == VK_BAD_RECORD || result == VK_PORT_NOT_OPEN,
          "an unexpected result of a lookup under load from", "SignDatawithHead");
}

void Caller(int index) {
  unsigned round = static_cast<unsigned>(index);
  while (ChurnRunning.load(std::memory_order_relaxed)) {
    for (std::uint8_t port : kStablePorts) CallThrough(port, round++);
    CallThrough(kChurnPorts[round % 8], round, true);
    LookUp(kChurnPorts[round % 8]);
    if (Api.GetDllList != nullptr) Require(Api.GetDllList() != nullptr, "no table", "GetDllList");
  }
}

void MixedValue(int thread, int mix, std::uint8_t out[16]) {
  for (int i = 0; i < 16; ++i) {
    out[i] = static_cast<std::uint8_t>(thread * 37 + mix * 11 + i * 101 + (mix >> 3));
  }
}

void Pool(int thread) {
  for (int mix = 0; mix < kMixesPerPoolThread; ++mix) {
    std::uint8_t value[16];
    MixedValue(thread, mix, value);
    Api.SetRandom(value);
    std::uint8_t seen[16];
    Api.GetRandom(seen);
  }
}

constexpr int kDigestThreads = 12;

bool StressFirstDigests() {
  if (Api.softDHA == nullptr || Api.softMD5 == nullptr) return false;
  std::vector<unsigned char> message(3000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i * 7 + 1);
  std::atomic<int> ready{0};
  std::vector<std::string> digests(kDigestThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kDigestThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kDigestThreads) {
      }
      unsigned char digest[32];
      Api.softDHA(message.data(), static_cast<int>(message.size()), digest, 16);
      Api.softMD5(message.data(), static_cast<unsigned>(message.size()), digest + 16);
      digests[t].assign(reinterpret_cast<char*>(digest), sizeof digest);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& digest : digests) {
    Require(digest == digests[0], "digests differ between threads at first use", "");
  }
  return true;
}

bool StressPorts() {
  if (Api.InitComPort == nullptr || Api.CloseCom == nullptr) return false;
  for (std::uint8_t port : kStablePorts) {
    Require(Api.InitComPort(port, 0) == VK_OK, "a stable port did not open", "");
  }
  std::vector<std::thread> churn, callers;
  for (std::uint8_t port : kChurnPorts) churn.emplace_back(Churn, port);
  for (int i = 0; i < kCallerThreads; ++i) callers.emplace_back(Caller, i);
  for (std::thread& thread : churn) thread.join();
  ChurnRunning = false;
  for (std::thread& thread : callers) thread.join();
  for (std::uint8_t port : kStablePorts) {
    Require(Api.CloseCom(port) == VK_CLOSED, "a stable port did not close", "");
  }
  for (std::uint8_t port : kChurnPorts) {
    Require(Api.CloseCom(port) == VK_CLOSE_NOT_OPEN, "a churned port stayed open", "");
  }
  return true;
}

bool StressPool() {
  if (Api.GetRandom == nullptr || Api.SetRandom == nullptr) return false;
  std::string file = fuzz_support::UsePrivateSystemDirectory() + "/tempR.txt";
  std::uint8_t expected[16];
  for (int i = 0; i < 16; ++i) expected[i] = static_cast<std::uint8_t>(0xA0 + i * 3);
  FILE* pool = std::fopen(file.c_str(), "wb");
  Require(pool != nullptr, "cannot write", "the pool file");
  std::fwrite(expected, 1, 16, pool);
  std::fclose(pool);

  std::vector<std::thread> threads;
  for (int i = 0; i < kPoolThreads; ++i) threads.emplace_back(Pool, i);
  for (std::thread& thread : threads) thread.join();

  for (int thread = 0; thread < kPoolThreads; ++thread) {
    for (int mix = 0; mix < kMixesPerPoolThread; ++mix) {
      std::uint8_t value[16];
      MixedValue(thread, mix, value);
      for (int i = 0; i < 16; ++i) expected[i] ^= value[i];
    }
  }
  std::uint8_t final[16];
  Api.GetRandom(final);
  Require(std::memcmp(final, expected, 16) == 0, "the pool is not the XOR of all mixed values", "");
  return true;
}

}  // namespace

int main() {
  FeedStart(nullptr, 0);
  FeedSetExhaustedStatus(0x31);  // every driver call succeeds
  void* library = fuzz_support::LoadLibraryUnderTest(Api);
  bool digests = StressFirstDigests();
  bool ports = StressPorts();
  bool pool = StressPool();
  fuzz_support::UnloadLibraryUnderTest(library, Api);
  std::printf("thread stress: first digests %s, ports %s, pool %s\n",
              digests ? "done" : "skipped (no exports)", ports ? "done" : "skipped (no exports)",
              pool ? "done" : "skipped (no exports)");
  return 0;
}
