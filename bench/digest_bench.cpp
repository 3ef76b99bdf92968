// softMD5 beside OpenSSL's MD5 and softDHA beside OpenSSL's SHA-1, in one
// run, at 64 bytes, 1 KiB and 1 MiB. After the table the program prints the
// throughput ratios and the time-stamp-counter cycles per byte, then core
// cycles per byte measured against a chain of dependent additions, with
// softDHA beside the bound that its operation count allows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "include/velkor4.h"
#include "soft/cpu_features.h"
#include "soft/md5.h"

namespace {

std::vector<unsigned char> Message(std::size_t length) {
  std::vector<unsigned char> message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<unsigned char>(i * 131 + 7);
  return message;
}

// Runs digest over one message per iteration; reports bytes per second and
// time-stamp-counter cycles per byte.
template <typename Digest>
void Measure(benchmark::State& state, Digest digest) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> message = Message(length);
  unsigned char out[64];
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    std::uint64_t start = __rdtsc();
    digest(message.data(), length, out);
    ticks += __rdtsc() - start;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
  state.counters["tsc_per_byte"] =
      static_cast<double>(ticks) / (static_cast<double>(state.iterations()) * length);
}

// The digests compared, each over (data, length) into out.
void SoftMd5(const unsigned char* data, std::size_t length, unsigned char* out) {
  softMD5(data, static_cast<unsigned int>(length), out);
}

// The benchmark's own copy of the MD5 code, built with the portable block
// function alone.
void SoftMd5Portable(const unsigned char* data, std::size_t length, unsigned char* out) {
  velkor::Md5Digest(data, static_cast<std::uint32_t>(length), out);
}

void SoftDha(const unsigned char* data, std::size_t length, unsigned char* out) {
  softDHA(data, static_cast<int>(length), out, 16);
}

// OpenSSL's digest md through EVP, as an application calls it: one context,
// set up again for every message. Frees its context when it goes.
class EvpDigest {
 public:
  explicit EvpDigest(const EVP_MD* md) : context_(EVP_MD_CTX_new()), md_(md) {}
  ~EvpDigest() { EVP_MD_CTX_free(context_); }
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  void operator()(const unsigned char* data, std::size_t length, unsigned char* out) const {
    unsigned int written = 0;
    EVP_DigestInit_ex(context_, md_, nullptr);
    EVP_DigestUpdate(context_, data, length);
    EVP_DigestFinal_ex(context_, out, &written);
  }

 private:
  EVP_MD_CTX* context_;
  const EVP_MD* md_;
};

void BM_softMD5(benchmark::State& state) { Measure(state, SoftMd5); }
void BM_softMD5_portable(benchmark::State& state) { Measure(state, SoftMd5Portable); }
void BM_OpenSSL_MD5(benchmark::State& state) {
  const EvpDigest md5(EVP_md5());
  Measure(state, std::cref(md5));
}
void BM_softDHA(benchmark::State& state) { Measure(state, SoftDha); }
void BM_OpenSSL_SHA1(benchmark::State& state) {
  const EvpDigest sha1(EVP_sha1());
  Measure(state, std::cref(sha1));
}

// Interleaved, so that a change in the machine's load touches both sides.
BENCHMARK(BM_softMD5)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_softMD5_portable)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_OpenSSL_MD5)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_softDHA)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_OpenSSL_SHA1)->Arg(64)->Arg(1024)->Arg(1 << 20);

// Keeps each benchmark's best repetition, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      std::string name = run.benchmark_name();
      double seconds = run.GetAdjustedRealTime();
      auto counter = run.counters.find("tsc_per_byte");
      double tsc = counter != run.counters.end() ? double(counter->second) : 0;
      auto [entry, fresh] = best_.try_emplace(name, Best{seconds, tsc});
      if (!fresh && seconds < entry->second.time) entry->second = Best{seconds, tsc};
    }
  }

  void PrintRatios() const {
    std::printf("\nBest repetition of each; ratio = peer time / our time (above 1: ours faster)\n");
    std::printf("%-10s %-8s %12s %12s %8s\n", "pair", "size", "ours tsc/B", "peer tsc/B", "ratio");
    const char* sizes[] = {"64", "1024", "1048576"};
    const struct {
      const char* label;
      const char* ours;
      const char* peer;
    } pairs[] = {{"MD5", "BM_softMD5", "BM_OpenSSL_MD5"},
                 {"MD5 port.", "BM_softMD5_portable", "BM_OpenSSL_MD5"},
                 {"DHA/SHA1", "BM_softDHA", "BM_OpenSSL_SHA1"}};
    for (const auto& pair : pairs) {
      for (const char* size : sizes) {
        auto ours = best_.find(std::string(pair.ours) + "/" + size);
        auto peer = best_.find(std::string(pair.peer) + "/" + size);
        if (ours == best_.end() || peer == best_.end()) continue;
        std::printf("%-10s %-8s %12.3f %12.3f %8.3f\n", pair.label, size, ours->second.tsc,
                    peer->second.tsc, peer->second.time / ours->second.time);
      }
    }
  }

 private:
  struct Best {
    double time;
    double tsc;
  };
  std::map<std::string, Best> best_;
};

// Core cycles. The machines are virtual and expose no cycle counter, and the
// core's clock differs from the time-stamp counter's; a chain of dependent
// additions takes one core cycle per addition, so its ticks per addition are
// the ticks per core cycle, measured between the runs it is compared with.
std::uint64_t ChainTicks(int iterations) {
  std::uint64_t value = 0;
  std::uint64_t start = __rdtsc();
  for (int i = 0; i < iterations; ++i) {
    __asm__ __volatile__(
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
        : "+r"(value));
  }
  std::uint64_t ticks = __rdtsc() - start;
  benchmark::DoNotOptimize(value);
  return ticks;
}

// How long the rounds of the core-cycle table are repeated.
constexpr double kCoreCycleSeconds = 15.0;

using DigestFunction = std::function<void(const unsigned char*, std::size_t, unsigned char*)>;

// The best run of every digest at every length, in core cycles per byte,
// out of rounds repeated for `seconds`. Each round runs the chain and then
// every case once, so that all of them meet the same quiet spells (another
// guest's work on the same core slows everything down for a while, then
// stops). best[length][digest]; the ticks per core cycle in *ticksPerCycle.
std::vector<std::vector<double>> BestCoreCyclesPerByte(const std::vector<std::size_t>& lengths,
                                                       const std::vector<DigestFunction>& digests,
                                                       double seconds, double* ticksPerCycle) {
  std::vector<unsigned char> message = Message(*std::max_element(lengths.begin(), lengths.end()));
  unsigned char out[64];
  constexpr int kChainIterations = 500;
  std::uint64_t bestChain = UINT64_MAX;
  std::vector<std::vector<std::uint64_t>> best(lengths.size(),
                                               std::vector<std::uint64_t>(digests.size(), UINT64_MAX));
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int round = 0; round < 20 || std::chrono::steady_clock::now() < end; ++round) {
    bestChain = std::min(bestChain, ChainTicks(kChainIterations));
    for (std::size_t l = 0; l < lengths.size(); ++l) {
      for (std::size_t d = 0; d < digests.size(); ++d) {
        // Once untimed, so that the message and the digest's tables are
        // where the timed run finds them after the other cases.
        digests[d](message.data(), lengths[l], out);
        std::uint64_t start = __rdtsc();
        digests[d](message.data(), lengths[l], out);
        best[l][d] = std::min<std::uint64_t>(best[l][d], __rdtsc() - start);
        benchmark::DoNotOptimize(out);
      }
    }
  }
  *ticksPerCycle = static_cast<double>(bestChain) / (8.0 * kChainIterations);
  std::vector<std::vector<double>> perByte(lengths.size());
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    for (std::uint64_t ticks : best[l]) {
      perByte[l].push_back(static_cast<double>(ticks) / *ticksPerCycle /
                           static_cast<double>(lengths[l]));
    }
  }
  return perByte;
}

// What bounds softDHA's block function, by the form this processor runs:
// its operations per block (counted in the compiled code) over the ports
// that can run them. bench/count_dha_ops.sh recounts the three-input form
// from the object file; bench/README.md derives both.
struct DhaBound {
  const char* form;
  int operationsPerBlock;
  int ports;
};

DhaBound DhaBoundOfThisProcessor() {
  if (velkor::TernaryLogicAvailable()) return {"three-input (AVX-512VL) vector", 551, 3};
  return {"portable (general-purpose registers)", 992, 4};
}

void PrintCoreCycles(double seconds) {
  const EvpDigest sha1(EVP_sha1()), md5(EVP_md5());
  DhaBound bound = DhaBoundOfThisProcessor();
  double boundPerByte = static_cast<double>(bound.operationsPerBlock) / bound.ports / 64.0;
  std::printf("\nsoftDHA block function: %s form, %d operations per block on %d ports:\n"
              "bound %.3f core cycles/byte (goal: softDHA at most 1.25 times the bound)\n",
              bound.form, bound.operationsPerBlock, bound.ports, boundPerByte);
  const std::vector<std::size_t> lengths = {16384, std::size_t{1} << 20};
  double ticksPerCycle = 0;
  std::vector<std::vector<double>> best =
      BestCoreCyclesPerByte(lengths, {SoftDha, std::cref(sha1), SoftMd5, std::cref(md5)}, seconds,
                            &ticksPerCycle);
  std::printf("\nCore cycles per byte, best of %.0f s of rounds (%.3f ticks per core cycle; "
              "16 KiB stays in the first-level cache)\n", seconds, ticksPerCycle);
  std::printf("%-10s %10s %10s %10s %10s %10s\n", "size", "softDHA", "/ bound", "SHA-1", "softMD5",
              "MD5");
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    const std::vector<double>& c = best[l];
    std::printf("%-10zu %10.3f %10.2f %10.3f %10.3f %10.3f\n", lengths[l], c[0],
                c[0] / boundPerByte, c[1], c[2], c[3]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  PrintCoreCycles(kCoreCycleSeconds);
  benchmark::Shutdown();
  return 0;
}
