// softMD5 beside OpenSSL's MD5 (one-shot MD5() and EVP) and softDHA beside
// OpenSSL's SHA-1, every form of each block function beside them, in one
// process. Rounds alternate all cases, so that a change in the machine's
// load touches every side alike; the best of each case is kept, in core
// cycles per byte measured against a chain of dependent additions run in
// every round. The program first names the processor, each form's time as
// the first-use measurement took it and the forms it chose, and the bounds
// that the figures are read against; it ends with the check that the
// chosen forms are within 3 % of the fastest form of the same run (exit
// status 2 when not).
//   velkor4_bench [seconds]     (default 15)
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/velkor4.h"
#include "bench/core_cycles.h"
#include "bench/first_use.h"
#include "bench/processor_name.h"
#include "soft/dha.h"
#include "soft/digest_forms.h"
#include "soft/md5.h"

namespace {

std::vector<unsigned char> Message(std::size_t length) {
  std::vector<unsigned char> message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<unsigned char>(i * 131 + 7);
  return message;
}


using Digest = std::function<void(const unsigned char*, std::size_t, unsigned char*)>;

struct Case {
  std::string name;
  Digest digest;
};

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

// What bounds a block function on this processor: the chain of dependent
// operations through each step, and the operations per block over the ports
// that can run them; the larger one, in core cycles per byte. Derived in
// bench/README.md ("Bounds").
struct Bound {
  double chain;       // cycles per block
  double operations;  // per block
  int ports;
  const char* ports_named;
  double PerByte() const { return std::max(chain, operations / ports) / 64.0; }
};

// Whether this processor's vector rotations take two cycles (the makers'
// processors with AVX-512 of family 19h and later: Zen 4, Zen 5) or one
// (Skylake-SP, and assumed for any other).
bool SlowVectorRotations(const velkor::ProcessorIdentity& identity) {
  return std::strcmp(identity.vendor, "AuthenticAMD") == 0 && identity.family >= 0x19;
}

// DHA's bound on this processor, whichever form runs: the faster of the two
// ways its units allow.
//  * Three-input logic (AVX-512VL): the steps wait for X0 through two
//    operations (160 cycles a block); the block has 551 vector operations
//    (counted by bench/count_dha_ops.sh) on three vector ports (Skylake-SP)
//    or four pipes (Zen 4).
//  * Otherwise the steps run in general-purpose registers, whose
//    two-input operations put 2.5 a step on X0's chain on average (three
//    for kinds 1 and 2, two for 0 and 3): 200 cycles a block. With the
//    schedule, W + K and the feed-forward in vector registers, about 7.25
//    scalar operations a step are left (two rotations, two to four for the
//    function, two additions; 580 a block counted by bench/count_dha_ops.sh),
//    145 cycles on four ALU ports: the chain binds.
Bound DhaBound(const velkor::FormsThatRun& runs, const velkor::ProcessorIdentity& identity) {
  const Bound scalar = {200, 580, 4, "4 ALU ports"};
  if (!runs.ternary) return scalar;
  const Bound ternary = SlowVectorRotations(identity) ? Bound{160, 551, 4, "4 vector pipes"}
                                                   : Bound{160, 551, 3, "3 vector ports"};
  return ternary.PerByte() < scalar.PerByte() ? ternary : scalar;
}

Bound Md5Bound(velkor::BlockForm form, const velkor::ProcessorIdentity& identity) {
  // The chain: 64 steps of 4 or 5 dependent operations; far fewer operations
  // than the ports could take.
  if (form == velkor::BlockForm::kTernary) {
    return {SlowVectorRotations(identity) ? 320.0 : 256.0, 0, 1, "chain"};
  }
  return {288, 0, 1, "chain"};
}

// The best run of every case at every length, in core cycles per byte, out
// of rounds repeated for `seconds`. Each round runs the chain and then every
// case at every length, so that all of them meet the same quiet spells
// (another guest's work on the same core slows everything down for a while,
// then stops). Short messages are timed in batches of about 16 KiB.
// best[length][case]; the ticks per core cycle in *ticksPerCycle.
std::vector<std::vector<double>> BestCoreCyclesPerByte(const std::vector<std::size_t>& lengths,
                                                       const std::vector<Case>& cases,
                                                       double seconds, double* ticksPerCycle,
                                                       int* rounds) {
  std::vector<unsigned char> message = Message(*std::max_element(lengths.begin(), lengths.end()));
  unsigned char out[64];
  constexpr int kChainIterations = 500;
  std::uint64_t bestChain = UINT64_MAX;
  std::vector<std::vector<double>> best(lengths.size(), std::vector<double>(cases.size(), 1e300));
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int round = 0;
  for (; round < 20 || std::chrono::steady_clock::now() < end; ++round) {
    bestChain = std::min(bestChain, bench::ChainTicks(kChainIterations));
    for (std::size_t l = 0; l < lengths.size(); ++l) {
      const std::size_t batch = std::max<std::size_t>(1, 16384 / lengths[l]);
      for (std::size_t d = 0; d < cases.size(); ++d) {
        // Once untimed, so that the message and the digest's tables are
        // where the timed run finds them after the other cases.
        cases[d].digest(message.data(), lengths[l], out);
        std::uint64_t start = __rdtsc();
        for (std::size_t i = 0; i < batch; ++i) cases[d].digest(message.data(), lengths[l], out);
        const double ticks = static_cast<double>(__rdtsc() - start) / static_cast<double>(batch);
        best[l][d] = std::min(best[l][d], ticks);
        __asm__ __volatile__("" : : "r"(out) : "memory");
      }
    }
  }
  *rounds = round;
  *ticksPerCycle = static_cast<double>(bestChain) / (8.0 * kChainIterations);
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    for (double& ticks : best[l]) ticks = ticks / *ticksPerCycle / static_cast<double>(lengths[l]);
  }
  return best;
}

// Checks that every case gives the digest of the first case of its kind.
bool DigestsAgree(const std::vector<Case>& cases, std::size_t first, std::size_t count,
                  std::size_t width) {
  for (std::size_t length : {0u, 64u, 1000u, 70000u}) {
    std::vector<unsigned char> message = Message(length);
    unsigned char want[64], got[64];
    cases[first].digest(message.data(), length, want);
    for (std::size_t d = first + 1; d < first + count; ++d) {
      cases[d].digest(message.data(), length, got);
      if (std::memcmp(want, got, width) != 0) {
        std::printf("%s and %s differ at %zu bytes\n", cases[first].name.c_str(),
                    cases[d].name.c_str(), length);
        return false;
      }
    }
  }
  return true;
}

// The check that the forms chosen at first use are within 3 % of the
// fastest form in this run, at each length from 16 KiB: the library's own
// choice (softMD5, softDHA through the shared library) and this program's
// copy's (its form's row). True when every one is.
bool ChosenWithinThreePercent(const std::vector<std::size_t>& lengths,
                              const std::vector<std::vector<double>>& best,
                              const std::vector<Case>& cases, const char* prefix,
                              const char* library, velkor::BlockForm chosen) {
  bool within = true;
  const std::string chosenName = std::string(prefix) + velkor::BlockFormName(chosen);
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    if (lengths[l] < 16384) continue;
    double fastest = 1e300, ours = 0, copy = 0;
    std::string fastestName;
    for (std::size_t d = 0; d < cases.size(); ++d) {
      if (cases[d].name.compare(0, std::strlen(prefix), prefix) == 0 && best[l][d] < fastest) {
        fastest = best[l][d];
        fastestName = cases[d].name;
      }
      if (cases[d].name == library) ours = best[l][d];
      if (cases[d].name == chosenName) copy = best[l][d];
    }
    const bool ok = ours <= 1.03 * fastest && copy <= 1.03 * fastest;
    within = within && ok;
    std::printf("%zu bytes: fastest %s %.3f; %s %.3f (%.3f times), %s %.3f (%.3f times): %s\n",
                lengths[l], fastestName.c_str(), fastest, library, ours, ours / fastest,
                chosenName.c_str(), copy, copy / fastest, ok ? "within 3 %" : "NOT within 3 %");
  }
  return within;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
  const velkor::DigestForms forms = velkor::DigestFormsOfThisProcessor();
  const velkor::FormTimings timings = velkor::DigestFormTimingsOfThisProcess();
  const velkor::ProcessorIdentity identity = velkor::ThisProcessorIdentity();
  std::printf("Processor: %s (%s, family %#x, model %#x)\n", bench::ProcessorName().c_str(),
              identity.vendor, identity.family, identity.model);
  bench::PrintFirstUse(timings, forms, bench::TicksPerCycle());
  {
    // What a first use pays once: a measurement like it, timed.
    const auto start = std::chrono::steady_clock::now();
    velkor::MeasureDigestForms(nullptr);
    std::printf("  one measurement takes %.0f microseconds\n",
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
  }

  const velkor::BlockForm allForms[] = {velkor::BlockForm::kPortable,
                                        velkor::BlockForm::kScalarBmi2,
                                        velkor::BlockForm::kTernary,
                                        velkor::BlockForm::kVectorSchedule};
  std::vector<Case> cases;
  cases.push_back({"softMD5", [](const unsigned char* data, std::size_t length, unsigned char* out) {
                     softMD5(data, static_cast<unsigned int>(length), out);
                   }});
  for (velkor::BlockForm form : allForms) {
    if (!velkor::BlockFormRuns(form) || form == velkor::BlockForm::kVectorSchedule) continue;
    cases.push_back({std::string("MD5 ") + velkor::BlockFormName(form),
                     [form](const unsigned char* data, std::size_t length, unsigned char* out) {
                       velkor::Md5DigestInForm(form, data, static_cast<std::uint32_t>(length), out);
                     }});
  }
  cases.push_back({"OpenSSL MD5()", [](const unsigned char* data, std::size_t length,
                                       unsigned char* out) { MD5(data, length, out); }});
  const EvpDigest md5(EVP_md5()), sha1(EVP_sha1());
  cases.push_back({"OpenSSL EVP MD5", std::cref(md5)});
  const std::size_t md5Cases = cases.size();
  cases.push_back({"softDHA", [](const unsigned char* data, std::size_t length, unsigned char* out) {
                     softDHA(data, static_cast<int>(length), out, 16);
                   }});
  for (velkor::BlockForm form : allForms) {
    if (!velkor::BlockFormRuns(form)) continue;
    cases.push_back({std::string("DHA ") + velkor::BlockFormName(form),
                     [form](const unsigned char* data, std::size_t length, unsigned char* out) {
                       std::uint32_t h[4];
                       velkor::DhaChainingInForm(form, data, static_cast<std::uint32_t>(length), h);
                       for (int i = 0; i < 4; ++i) {
                         for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(h[i] >> (24 - 8 * b));
                       }
                     }});
  }
  const std::size_t dhaCases = cases.size() - md5Cases;
  cases.push_back({"OpenSSL SHA1()", [](const unsigned char* data, std::size_t length,
                                        unsigned char* out) { SHA1(data, length, out); }});
  cases.push_back({"OpenSSL EVP SHA-1", std::cref(sha1)});
  if (!DigestsAgree(cases, 0, md5Cases, 16) || !DigestsAgree(cases, md5Cases, dhaCases, 16)) {
    return 1;
  }

  const Bound md5Bound = Md5Bound(forms.md5, identity);
  const Bound dhaBound = DhaBound(velkor::FormsThatRunHere(), identity);
  std::printf("softMD5 block function: %s form; bound: its chain, %.0f cycles per block = %.3f "
              "core cycles/byte\n",
              velkor::BlockFormName(forms.md5), md5Bound.chain, md5Bound.PerByte());
  std::printf("softDHA block function: %s form; the processor's bound: the larger of X0's chain "
              "(%.0f cycles per block) and %.0f operations on %s (%.1f cycles): %.3f core "
              "cycles/byte\n",
              velkor::BlockFormName(forms.dha), dhaBound.chain, dhaBound.operations,
              dhaBound.ports_named, dhaBound.operations / dhaBound.ports, dhaBound.PerByte());

  const std::vector<std::size_t> lengths = {64, 1024, 16384, 65536, std::size_t{1} << 20};
  double ticksPerCycle = 0;
  int rounds = 0;
  const std::vector<std::vector<double>> best =
      BestCoreCyclesPerByte(lengths, cases, seconds, &ticksPerCycle, &rounds);

  std::printf("\nCore cycles per byte, best of %d alternating rounds in %.0f s (%.3f ticks per "
              "core cycle; 16 KiB stays in the first-level cache)\n",
              rounds, seconds, ticksPerCycle);
  std::printf("%-30s", "case");
  for (std::size_t length : lengths) std::printf(" %10zu", length);
  std::printf("\n");
  for (std::size_t d = 0; d < cases.size(); ++d) {
    std::printf("%-30s", cases[d].name.c_str());
    for (std::size_t l = 0; l < lengths.size(); ++l) std::printf(" %10.3f", best[l][d]);
    std::printf("\n");
  }

  // Ratios: the peer's time over ours (above 1: ours is faster).
  auto index = [&](const char* name) {
    for (std::size_t d = 0; d < cases.size(); ++d) {
      if (cases[d].name == name) return d;
    }
    return std::size_t{0};
  };
  const struct {
    const char* ours;
    const char* peer;
  } pairs[] = {{"softMD5", "OpenSSL MD5()"},
               {"softMD5", "OpenSSL EVP MD5"},
               {"softDHA", "OpenSSL SHA1()"},
               {"softDHA", "OpenSSL EVP SHA-1"}};
  std::printf("\nRatio peer time / our time (above 1: ours faster)\n%-30s", "pair");
  for (std::size_t length : lengths) std::printf(" %10zu", length);
  std::printf("\n");
  for (const auto& pair : pairs) {
    std::printf("%-30s", (std::string(pair.ours) + " / " + pair.peer).c_str());
    for (std::size_t l = 0; l < lengths.size(); ++l) {
      std::printf(" %10.3f", best[l][index(pair.peer)] / best[l][index(pair.ours)]);
    }
    std::printf("\n");
  }
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    if (lengths[l] < 16384) continue;
    std::printf("%zu bytes: softMD5 %.2f times its bound (%.3f), softDHA (%s) %.2f times the "
                "processor's bound (%.3f; goal: at most 1.25)\n",
                lengths[l], best[l][index("softMD5")] / md5Bound.PerByte(), md5Bound.PerByte(),
                velkor::BlockFormName(forms.dha), best[l][index("softDHA")] / dhaBound.PerByte(), dhaBound.PerByte());
  }
  std::printf("\nThe forms chosen at first use against the fastest of this run\n");
  const bool md5Within =
      ChosenWithinThreePercent(lengths, best, cases, "MD5 ", "softMD5", forms.md5);
  const bool dhaWithin =
      ChosenWithinThreePercent(lengths, best, cases, "DHA ", "softDHA", forms.dha);
  return md5Within && dhaWithin ? 0 : 2;
}
