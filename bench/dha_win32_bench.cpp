// The Win32 build's softDHA beside every form of its block function that
// runs here, in one 32-bit process (run under Wine): above all the vector
// schedule (SSE2) beside the scalar BMI2 form that such processors ran
// before it. Each size runs in rounds that alternate all sides; the best
// round of each is kept, in core cycles per byte. Ends with the check that
// softDHA (the DLL's choice) and this program's copy's choice are within
// 3 % of the fastest form (exit status 2 when not).
#include <x86intrin.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/core_cycles.h"
#include "bench/first_use.h"
#include "bench/processor_name.h"
#include "include/velkor4.h"
#include "soft/dha.h"
#include "soft/digest_forms.h"

namespace {

// Times softDHA against the block function forms that this processor can run, and checks their
// digests on the way. The sides share one function pointer type and sit in a list, softDHA first
// and portable second, with the others added only where they run. For each size every side must
// first match the portable digest; a mismatch ends the program with status 1 before that size is
// timed.
typedef void (*Digest)(const unsigned char*, std::size_t, unsigned char*);

void Soft(const unsigned char* data, std::size_t length, unsigned char* out) {
  // Goes through the public export, so its time includes whatever that adds around the block
  // function.
  softDHA(data, static_cast<int>(length), out, 16);
}
// The form is a template argument so that each instance is a plain function that fits the Digest
// pointer.
template <velkor::BlockForm form>
void InForm(const unsigned char* data, std::size_t length, unsigned char* out) {
  std::uint32_t h[4];
  velkor::DhaChainingInForm(form, data, static_cast<std::uint32_t>(length), h);
  for (int i = 0; i < 4; ++i) {
    // Writes each word with its high byte first: 0x01234567 gives 01 23 45 67, from shifts of 24,
    // 16, 8 and 0.
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(h[i] >> (24 - 8 * b));
  }
}

struct Side {
  const char* name;
  Digest digest;
  velkor::BlockForm form;  // the form timed (softDHA: whichever the DLL chose)
};

}  // namespace

int main() {
  const velkor::DigestForms forms = velkor::DigestFormsOfThisProcessor();
  const velkor::ProcessorIdentity identity = velkor::ThisProcessorIdentity();
  std::printf("Processor: %s (%s, family %#x, model %#x)\n", bench::ProcessorName().c_str(),
              identity.vendor, identity.family, identity.model);
  const double ticksPerCycle = bench::TicksPerCycle();
  bench::PrintFirstUse(velkor::DigestFormTimingsOfThisProcess(), forms, ticksPerCycle);

  std::vector<Side> sides = {{"softDHA", Soft, velkor::BlockForm::kPortable},
                             {"portable", InForm<velkor::BlockForm::kPortable>, velkor::BlockForm::kPortable}};
  if (velkor::BlockFormRuns(velkor::BlockForm::kScalarBmi2)) {
    sides.push_back({"scalar BMI2", InForm<velkor::BlockForm::kScalarBmi2>, velkor::BlockForm::kScalarBmi2});
  }
  if (velkor::BlockFormRuns(velkor::BlockForm::kVectorSchedule)) {
    sides.push_back({"vector SSE2", InForm<velkor::BlockForm::kVectorSchedule>,
                     velkor::BlockForm::kVectorSchedule});
  }
  if (velkor::BlockFormRuns(velkor::BlockForm::kTernary)) {
    sides.push_back({"three-input", InForm<velkor::BlockForm::kTernary>, velkor::BlockForm::kTernary});
  }
  // The ratios against the form such a processor ran before: scalar BMI2
  // where it runs, else portable.
  const std::size_t before = sides.size() > 2 && std::string(sides[2].name) == "scalar BMI2" ? 2 : 1;

  bool within = true;
  std::printf("%.3f ticks per core cycle; core cycles per byte, best of 15 alternating rounds; "
              "ratio = %s time / that side's time (above 1: faster)\n",
              ticksPerCycle, sides[before].name);
  std::printf("%-8s", "size");
  for (const Side& side : sides) std::printf(" %12s", side.name);
  for (const Side& side : sides) std::printf(" %12s", (std::string("r ") + side.name).c_str());
  std::printf("\n");
  for (std::size_t size : {std::size_t{64}, std::size_t{1024}, std::size_t{65536}, std::size_t{1} << 20}) {
    std::vector<unsigned char> message(size);
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<unsigned char>(i * 131 + 7);
    unsigned char want[16], got[16];
    InForm<velkor::BlockForm::kPortable>(message.data(), size, want);
    for (const Side& side : sides) {
      side.digest(message.data(), size, got);
      for (int i = 0; i < 16; ++i) {
        if (got[i] != want[i]) {
          std::printf("%s differs from the portable form at %u bytes\n", side.name,
                      static_cast<unsigned>(size));
          return 1;
        }
      }
    }
    int repeats = static_cast<int>((std::size_t{32} << 20) / size / 8);
    if (repeats < 8) repeats = 8;
    std::vector<double> best(sides.size(), 1e300);
    unsigned char out[16];
    for (int round = 0; round < 15; ++round) {
      for (std::size_t i = 0; i < sides.size(); ++i) {
        std::uint64_t start = __rdtsc();
        for (int r = 0; r < repeats; ++r) sides[i].digest(message.data(), size, out);
        const double ticks = static_cast<double>(__rdtsc() - start) / (static_cast<double>(repeats) * size);
        if (ticks < best[i]) best[i] = ticks;
      }
    }
    std::printf("%-8u", static_cast<unsigned>(size));
    for (double ticks : best) std::printf(" %12.3f", ticks / ticksPerCycle);
    for (double ticks : best) std::printf(" %12.3f", best[before] / ticks);
    std::printf("\n");
    if (size >= 65536) {
      double fastest = 1e300, copy = 0;
      for (std::size_t i = 1; i < sides.size(); ++i) {
        if (best[i] < fastest) fastest = best[i];
        if (sides[i].form == forms.dha) copy = best[i];
      }
      within = bench::WithinThreePercent("softDHA", static_cast<unsigned>(size), best[0], fastest) && within;
      within = bench::WithinThreePercent("this program's chosen form", static_cast<unsigned>(size), copy,
                                         fastest) && within;
    }
  }
  return within ? 0 : 2;
}
