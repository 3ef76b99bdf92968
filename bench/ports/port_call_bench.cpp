// The cost of the port lookup on the path of every call: a pass-through
// export (GetICSerialNum) beside a direct call of the same driver function,
// with one thread, and with 8 threads each on a port of its own. The three
// cases alternate round by round, so that a busy machine slows all of them
// alike. Each thread times short batches of calls and keeps its fastest, so
// that a thread's time away from the processor does not count as call time;
// the median round of each case is reported.
//
// Goals: 8 threads on 8 ports cost at most 1.3 times what 8 single-thread
// processes cost per call when they run at the same time (the machine's own
// reference: its vCPUs and their neighbours differ), and one thread at most
// 4 times the direct call of the driver function.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "bench/processor_name.h"
#include "include/velkor4.h"
#include "tests/support/dynamic_library.h"

namespace {

#if defined(_WIN32)
using DriverSerial = unsigned(__stdcall*)(unsigned, unsigned);
#else
using DriverSerial = unsigned (*)(unsigned, unsigned);
#endif

constexpr unsigned kFirstPort = 10;  // rdrusb.dll beside this program
constexpr int kThreads = 8;
constexpr long kBatch = 2000;
constexpr long kBatches = 500;
constexpr int kRounds = 9;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Nanoseconds per call of the fastest batch of calls of call(i).
template <typename Call>
double FastestBatch(Call call) {
  double best = 1e30;
  for (long batch = 0; batch < kBatches; ++batch) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kBatch; ++i) call(static_cast<unsigned>(i));
    best = std::min(best, Seconds(start) * 1e9 / kBatch);
  }
  return best;
}

// Nanoseconds per call, per thread, of threads calls at once: the slowest
// thread's fastest batch. Thread t calls through port kFirstPort + t, or the
// driver function directly.
double PerCall(int threads, DriverSerial direct) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> perCall(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      unsigned port = kFirstPort + static_cast<unsigned>(t);
      volatile DriverSerial function = direct;
      ready.fetch_add(1);
      while (!go.load()) {
      }
      unsigned failures = 0;
      double& result = perCall[static_cast<std::size_t>(t)];
      if (direct != nullptr) {
        result = FastestBatch([&](unsigned i) { failures += function(i, port % 10) != VK_OK; });
      } else {
        result = FastestBatch([&](unsigned i) { failures += GetICSerialNum(i, port) != VK_OK; });
      }
      if (failures != 0) std::fprintf(stderr, "port %u: %u calls failed\n", port, failures);
    });
  }
  while (ready.load() != threads) {
  }
  go = true;
  for (std::thread& worker : workers) worker.join();
  return *std::max_element(perCall.begin(), perCall.end());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

#if !defined(_WIN32)
// The machine's reference: 8 copies of this program, one calling thread each
// on a port of its own, started together; the slowest one's per-call time.
double SingleThreadProcessesAtOnce(const char* self) {
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (int t = 0; t < kThreads; ++t) {
    int ends[2];
    if (pipe(ends) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    std::string port = std::to_string(kFirstPort + t);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--single"), port.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self, &actions, nullptr, argv, environ) == 0) {
      children.push_back(child);
      pipes.push_back(ends[0]);
    } else {
      close(ends[0]);
    }
    close(ends[1]);
    posix_spawn_file_actions_destroy(&actions);
  }
  double slowest = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    char text[64] = {};
    ssize_t got = read(pipes[i], text, sizeof text - 1);
    close(pipes[i]);
    waitpid(children[i], nullptr, 0);
    if (got > 0) slowest = std::max(slowest, std::atof(text));
  }
  return slowest;
}
#endif

int main(int argc, char** argv) {
  // One process of the reference: wait for the others to start, then time
  // one thread on the port given.
  if (argc == 3 && std::strcmp(argv[1], "--single") == 0) {
    unsigned port = static_cast<unsigned>(std::atoi(argv[2]));
    if (InitComPort(port, 0) != VK_OK) return 1;
    // A second thread that only waits: the C library takes its locks
    // without atomic instructions while a process has one thread, which
    // would make the reference do less work than the threads it is for.
    std::atomic<bool> timed{false};
    std::thread idle([&] {
      while (!timed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double perCall = FastestBatch([&](unsigned i) { GetICSerialNum(i, port); });
    timed = true;
    idle.join();
    std::printf("%.4f\n", perCall);
    CloseCom(port);
    return 0;
  }
  void* driver = testing_support::OpenModule("rdrusb.dll");
  auto serial = driver != nullptr ? reinterpret_cast<DriverSerial>(testing_support::ModuleAddress(
                                        driver, "GetICCSN"))
                                  : nullptr;
  if (serial == nullptr) {
    std::fprintf(stderr, "rdrusb.dll with GetICCSN not found beside the program\n");
    return 1;
  }
  for (int t = 0; t < kThreads; ++t) {
    if (InitComPort(kFirstPort + static_cast<unsigned>(t), 0) != VK_OK) {
      std::fprintf(stderr, "port %d did not open\n", kFirstPort + t);
      return 1;
    }
  }
  std::vector<double> direct, directAll, one, eight, processes;
  for (int round = 0; round < kRounds; ++round) {
    direct.push_back(PerCall(1, serial));
    one.push_back(PerCall(1, nullptr));
    directAll.push_back(PerCall(kThreads, serial));
    eight.push_back(PerCall(kThreads, nullptr));
#if !defined(_WIN32)
    processes.push_back(SingleThreadProcessesAtOnce(argv[0]));
#endif
  }
  (void)argc;
  double d = Median(direct), o = Median(one), e = Median(eight), da = Median(directAll);
  std::printf("processor: %s (%u hardware threads)\n", bench::ProcessorName().c_str(),
              std::thread::hardware_concurrency());
  std::printf("median of %d alternating rounds; per round and thread the fastest of %ld batches"
              " of %ld calls\n",
              kRounds, kBatches, kBatch);
  std::printf("  direct driver call:            %6.2f ns\n", d);
  std::printf("  GetICSerialNum, 1 thread:      %6.2f ns  (%.2f x direct; goal <= 4)\n", o, o / d);
  std::printf("  GetICSerialNum, %d threads:     %6.2f ns  (%.2f x one thread)\n", kThreads, e, e / o);
  if (!processes.empty()) {
    double p = Median(processes);
    std::printf("  %d one-thread processes at once: %6.2f ns  (%d threads: %.2f x this; goal <= 1.3)\n",
                kThreads, p, kThreads, e / p);
  }
  // What the machine itself loses with this many threads at once (shared
  // cores, other guests), for reading the line above.
  std::printf("  direct driver call, %d threads: %6.2f ns  (%.2f x one thread)\n", kThreads, da,
              da / d);
  for (int t = 0; t < kThreads; ++t) CloseCom(kFirstPort + static_cast<unsigned>(t));
  return 0;
}
