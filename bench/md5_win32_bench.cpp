// The Win32 build's softMD5 beside libgcrypt's MD5, in one 32-bit process
// (run under Wine), with every form of the block function that runs here.
// Each size runs in rounds that alternate all sides; the best round of each
// is kept, and the ratios of throughputs are printed. The program first
// names the processor and what the first-use measurement took and chose;
// it ends with the check that softMD5 (the DLL's choice) and this program's
// copy's choice are within 3 % of the fastest form (exit status 2 when not).
#include <gcrypt.h>
#include <x86intrin.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/velkor4.h"
#include "bench/core_cycles.h"
#include "bench/first_use.h"
#include "bench/processor_name.h"
#include "soft/digest_forms.h"
#include "soft/md5.h"

namespace {

// Checks every side's digest against libgcrypt's at each size before timing that size, then times
// the sides in turn. Small wrappers give softMD5, the separate block forms and libgcrypt one
// common signature, so that main can hold them in a single list. Round times one side and lowers
// that side's Result; main turns the Results into core cycles per byte and time ratios. libgcrypt
// must be initialised before the first digest and must stay last in the list, since the ratio
// columns take the last entry as the peer.
struct Result {
  double seconds;  // per digest, best round
  double ticks;    // time-stamp-counter ticks per byte, best round
};

// Both figures come from the round with the least wall time, so ticks is not a minimum of its own.
// best must start with a very large seconds value, or no round would replace it. repeats and the
// message size are divisors and must not be zero.
template <typename Digest>
void Round(Digest digest, const std::vector<unsigned char>& message, int repeats, Result& best) {
  unsigned char out[16];
  auto start = std::chrono::steady_clock::now();
  std::uint64_t tickStart = __rdtsc();
  for (int i = 0; i < repeats; ++i) digest(message.data(), message.size(), out);
  std::uint64_t ticks = __rdtsc() - tickStart;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
  if (seconds < best.seconds) {
    best.seconds = seconds;
    best.ticks = static_cast<double>(ticks) / (static_cast<double>(repeats) * message.size());
  }
}

typedef void (*Digest)(const unsigned char*, std::size_t, unsigned char*);

void Soft(const unsigned char* data, std::size_t length, unsigned char* out) {
  softMD5(data, static_cast<unsigned int>(length), out);
}
// The form is a template argument, so each instantiation is a plain function whose address fits
// Digest.
template <velkor::BlockForm form>
void InForm(const unsigned char* data, std::size_t length, unsigned char* out) {
  velkor::Md5DigestInForm(form, data, static_cast<std::uint32_t>(length), out);
}
void Gcrypt(const unsigned char* data, std::size_t length, unsigned char* out) {
  gcry_md_hash_buffer(GCRY_MD_MD5, out, data, length);
}

}  // namespace

int main() {
  if (gcry_check_version(nullptr) == nullptr) return 1;
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  const velkor::DigestForms forms = velkor::DigestFormsOfThisProcessor();
  const velkor::ProcessorIdentity identity = velkor::ThisProcessorIdentity();
  std::printf("Processor: %s (%s, family %#x, model %#x)\n", bench::ProcessorName().c_str(),
              identity.vendor, identity.family, identity.model);
  const double ticksPerCycle = bench::TicksPerCycle();
  bench::PrintFirstUse(velkor::DigestFormTimingsOfThisProcess(), forms, ticksPerCycle);
  // The chain's bound: vector rotations take two cycles on the makers'
  // processors with AVX-512 of family 19h and later, one elsewhere.
  const bool slowRotations = std::strcmp(identity.vendor, "AuthenticAMD") == 0 && identity.family >= 0x19;
  std::printf("this program's block function: %s form; bound: its chain, %s core cycles/byte\n",
              velkor::BlockFormName(forms.md5),
              forms.md5 == velkor::BlockForm::kTernary ? (slowRotations ? "5.0" : "4.0") : "4.5");
  std::printf("beside libgcrypt %s MD5 and the program's own copy of each form\n",
              gcry_check_version(nullptr));

  struct Side {
    const char* name;
    Digest digest;
    velkor::BlockForm form;  // the form timed (softMD5 and libgcrypt: not one of ours)
  };
  std::vector<Side> sides = {{"softMD5", Soft, velkor::BlockForm::kVectorSchedule},
                             {"portable", InForm<velkor::BlockForm::kPortable>, velkor::BlockForm::kPortable}};
  if (velkor::BlockFormRuns(velkor::BlockForm::kScalarBmi2)) {
    sides.push_back({"scalar BMI2", InForm<velkor::BlockForm::kScalarBmi2>, velkor::BlockForm::kScalarBmi2});
  }
  if (velkor::BlockFormRuns(velkor::BlockForm::kTernary)) {
    sides.push_back({"three-input", InForm<velkor::BlockForm::kTernary>, velkor::BlockForm::kTernary});
  }
  sides.push_back({"libgcrypt", Gcrypt, velkor::BlockForm::kVectorSchedule});
  const std::size_t peer = sides.size() - 1;

  bool within = true;
  std::printf("%.3f ticks per core cycle; core cycles per byte, best of 15 alternating rounds; "
              "ratio = libgcrypt time / that side's time (above 1: ours faster)\n",
              ticksPerCycle);
  std::printf("%-8s", "size");
  for (const Side& side : sides) std::printf(" %12s", side.name);
  for (std::size_t i = 0; i < peer; ++i) std::printf(" %12s", (std::string("r ") + sides[i].name).c_str());
  std::printf("\n");
  for (std::size_t size : {std::size_t{64}, std::size_t{1024}, std::size_t{65536}, std::size_t{1} << 20}) {
    std::vector<unsigned char> message(size);
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<unsigned char>(i * 131 + 7);
    unsigned char want[16], got[16];
    Gcrypt(message.data(), size, want);
    for (const Side& side : sides) {
      side.digest(message.data(), size, got);
      if (std::memcmp(want, got, 16) != 0) {
        std::printf("%s differs from libgcrypt at %u bytes\n", side.name,
                    static_cast<unsigned>(size));
        return 1;
      }
    }
    int repeats = static_cast<int>((std::size_t{64} << 20) / size / 8);
    if (repeats < 8) repeats = 8;
    std::vector<Result> best(sides.size(), Result{1e30, 0});
    for (int round = 0; round < 15; ++round) {
      for (std::size_t i = 0; i < sides.size(); ++i) Round(sides[i].digest, message, repeats, best[i]);
    }
    std::printf("%-8u", static_cast<unsigned>(size));
    for (const Result& result : best) std::printf(" %12.3f", result.ticks / ticksPerCycle);
    for (std::size_t i = 0; i < peer; ++i) std::printf(" %12.3f", best[peer].seconds / best[i].seconds);
    std::printf("\n");
    if (size >= 65536) {
      double fastest = 1e300, copy = 0;
      for (std::size_t i = 1; i < peer; ++i) {
        if (best[i].ticks < fastest) fastest = best[i].ticks;
        if (sides[i].form == forms.md5) copy = best[i].ticks;
      }
      within = bench::WithinThreePercent("softMD5", static_cast<unsigned>(size), best[0].ticks, fastest) && within;
      within = bench::WithinThreePercent("this program's chosen form", static_cast<unsigned>(size), copy,
                                         fastest) && within;
    }
  }
  return within ? 0 : 2;
}
