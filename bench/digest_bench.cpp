// softMD5 beside OpenSSL's MD5 and softDHA beside OpenSSL's SHA-1, in one
// run, at 64 bytes, 1 KiB and 1 MiB. After the table the program prints the
// throughput ratios and the time-stamp-counter cycles per byte.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "include/velkor4.h"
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

void BM_softMD5(benchmark::State& state) {
  Measure(state, [](const unsigned char* data, std::size_t length, unsigned char* out) {
    softMD5(data, static_cast<unsigned int>(length), out);
  });
}

// The benchmark's own copy of the MD5 code, built with the portable block
// function alone.
void BM_softMD5_portable(benchmark::State& state) {
  Measure(state, [](const unsigned char* data, std::size_t length, unsigned char* out) {
    velkor::Md5Digest(data, static_cast<std::uint32_t>(length), out);
  });
}

void BM_OpenSSL_MD5(benchmark::State& state) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const EVP_MD* md5 = EVP_md5();
  Measure(state, [&](const unsigned char* data, std::size_t length, unsigned char* out) {
    unsigned int written = 0;
    EVP_DigestInit_ex(context, md5, nullptr);
    EVP_DigestUpdate(context, data, length);
    EVP_DigestFinal_ex(context, out, &written);
  });
  EVP_MD_CTX_free(context);
}

void BM_softDHA(benchmark::State& state) {
  Measure(state, [](const unsigned char* data, std::size_t length, unsigned char* out) {
    softDHA(data, static_cast<int>(length), out, 16);
  });
}

void BM_OpenSSL_SHA1(benchmark::State& state) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const EVP_MD* sha1 = EVP_sha1();
  Measure(state, [&](const unsigned char* data, std::size_t length, unsigned char* out) {
    unsigned int written = 0;
    EVP_DigestInit_ex(context, sha1, nullptr);
    EVP_DigestUpdate(context, data, length);
    EVP_DigestFinal_ex(context, out, &written);
  });
  EVP_MD_CTX_free(context);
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
