// The table of processors and the block-function forms they run fastest.
// Feature flags alone do not decide: the three-input form needs one-cycle
// vector rotations to pay, and not every processor with AVX-512VL has them.
// Feature flags do forbid: no form is chosen that the processor cannot run.
#include "soft/digest_forms.h"

#include <atomic>
#include <cstring>

namespace velkor {
namespace {

struct FormRow {
  const char* vendor;
  unsigned family;
  unsigned firstModel, lastModel;
  BlockForm md5, dha;
  const char* name;
};

// Each row as measured, interleaved in one process, at 1 MiB (core cycles
// per byte; bench/README.md has the tables). A processor whose models fall
// in several ranges has a row for each.
constexpr FormRow kFormRows[] = {
    // Skylake-SP and its refreshes (Cascade Lake, Cooper Lake): vprold and
    // vpternlogd take one cycle, so an MD5 step waits four cycles on vector
    // registers (4.0 c/B) against five for F and I in general-purpose ones
    // (4.5 c/B at best, 4.7 to 4.8 measured). DHA's three-input form runs at
    // 3.4 to 3.5 c/B, the scalar forms at 6.3 to 7.1.
    {"GenuineIntel", 0x6, 0x55, 0x55, BlockForm::kTernary, BlockForm::kTernary, "Skylake-SP"},
    // Zen 4: vprold, vprord, vprolvd and vpshldd take two cycles, so the
    // vector MD5 step waits five (5.0 c/B at best) where the scalar chain's
    // floor is 4.5 c/B; the vector form measured 0.81 times OpenSSL's MD5,
    // the portable one 1.04 to 1.07. DHA's rotations are off its X0 chain,
    // and its three-input form is the one measured there (4.1 c/B).
    {"AuthenticAMD", 0x19, 0x10, 0x1f, BlockForm::kScalarBmi2, BlockForm::kTernary, "Zen 4"},
    {"AuthenticAMD", 0x19, 0x60, 0x7f, BlockForm::kScalarBmi2, BlockForm::kTernary, "Zen 4"},
    {"AuthenticAMD", 0x19, 0xa0, 0xaf, BlockForm::kScalarBmi2, BlockForm::kTernary, "Zen 4"},
    // Zen 3: no AVX-512. Scalar BMI2 MD5 measured 4.63 to 4.69 c/B, 1.03
    // times its chain's floor and a tie with the portable form. DHA: the
    // scalar forms measured 5.57 to 5.61 c/B; the vector schedule, which
    // leaves the four ALU ports to the steps, was measured on Zen 2 (below),
    // not yet here.
    {"AuthenticAMD", 0x19, 0x00, 0x0f, BlockForm::kScalarBmi2, BlockForm::kVectorSchedule, "Zen 3"},
    {"AuthenticAMD", 0x19, 0x20, 0x2f, BlockForm::kScalarBmi2, BlockForm::kVectorSchedule, "Zen 3"},
    {"AuthenticAMD", 0x19, 0x40, 0x5f, BlockForm::kScalarBmi2, BlockForm::kVectorSchedule, "Zen 3"},
    // Zen 2 (family 17h from model 30h; below it Zen and Zen+), no AVX-512:
    // the portable MD5 form measured 4.81 to 4.83 c/B, the scalar BMI2 one
    // 4.91 to 4.92, OpenSSL's MD5() 5.03 to 5.08 (the 32-bit build alike).
    // DHA with the vector schedule 4.06 to 4.17 c/B, the scalar forms 5.98
    // to 6.15.
    {"AuthenticAMD", 0x17, 0x30, 0xff, BlockForm::kPortable, BlockForm::kVectorSchedule, "Zen 2"},
};

// Any other processor, by its features. MD5: the scalar chain of one-cycle
// additions, rotations and logic that every x86 core of the last fifteen
// years runs, at most an eighth slower than the vector form where that form
// is at its best, and never at the mercy of the vector rotations' latency.
// DHA: the three-input form where it runs, its rotations beside the X0
// chain; else the vector schedule, which takes the schedule off the ALU
// ports that the steps need; else the scalar forms.
constexpr FormRow kUnknownProcessor = {"", 0, 0, 0, BlockForm::kScalarBmi2, BlockForm::kTernary,
                                       "unknown processor"};

// The next simpler form while the processor cannot run this one. MD5 has no
// vector-schedule form: its message words are read as they are.
BlockForm Runnable(BlockForm form, const FormsThatRun& runs, bool vectorSchedule) {
  if (form == BlockForm::kTernary && !runs.ternary) {
    form = vectorSchedule ? BlockForm::kVectorSchedule : BlockForm::kScalarBmi2;
  }
  if (form == BlockForm::kVectorSchedule && !(vectorSchedule && runs.vectorSchedule)) {
    form = BlockForm::kScalarBmi2;
  }
  if (form == BlockForm::kScalarBmi2 && !runs.bmi2) form = BlockForm::kPortable;
  return form;
}

// The choice, packed: bit 15 says it is made, bits 0-1 the MD5 form, bits
// 2-3 the DHA form, bits 4-7 the row (its index, the unknown processor
// last). Working it out twice in two threads at once gives the same value.
std::atomic<std::uint16_t> chosen{0};
constexpr std::uint16_t kChosen = 0x8000;
constexpr unsigned kRowCount = sizeof kFormRows / sizeof kFormRows[0];
static_assert(kRowCount < 16 && kBlockFormCount <= 4, "the packed choice has room");

unsigned RowIndex(const ProcessorIdentity& identity) {
  for (unsigned i = 0; i < kRowCount; ++i) {
    const FormRow& row = kFormRows[i];
    if (std::strcmp(identity.vendor, row.vendor) == 0 && identity.family == row.family &&
        identity.model >= row.firstModel && identity.model <= row.lastModel) {
      return i;
    }
  }
  return kRowCount;
}

const FormRow& Row(unsigned index) { return index < kRowCount ? kFormRows[index] : kUnknownProcessor; }

}  // namespace

DigestForms ChooseDigestForms(const ProcessorIdentity& identity, const FormsThatRun& runs) {
  const FormRow& row = Row(RowIndex(identity));
  return {Runnable(row.md5, runs, false), Runnable(row.dha, runs, true), row.name};
}

DigestForms DigestFormsOfThisProcessor() {
  std::uint16_t packed = chosen.load(std::memory_order_relaxed);
  if ((packed & kChosen) == 0) {
    const ProcessorIdentity identity = ThisProcessorIdentity();
    const DigestForms forms = ChooseDigestForms(identity, FormsThatRunHere());
    packed = static_cast<std::uint16_t>(kChosen | static_cast<unsigned>(forms.md5) |
                                        static_cast<unsigned>(forms.dha) << 2 |
                                        RowIndex(identity) << 4);
    chosen.store(packed, std::memory_order_relaxed);
  }
  return {static_cast<BlockForm>(packed & 3), static_cast<BlockForm>(packed >> 2 & 3),
          Row(packed >> 4 & 15).name};
}

bool BlockFormRuns(BlockForm form) {
  switch (form) {
    case BlockForm::kPortable:
      return true;
    case BlockForm::kScalarBmi2:
#ifdef VELKOR_HAVE_BMI2_FORM
      return Bmi2Available();
#else
      return false;
#endif
    case BlockForm::kTernary:
#ifdef VELKOR_HAVE_TERNARY_FORM
      return TernaryLogicAvailable();
#else
      return false;
#endif
    case BlockForm::kVectorSchedule:
#ifdef VELKOR_HAVE_VECTOR_SCHEDULE_FORM
      return VectorScheduleAvailable();
#else
      return false;
#endif
  }
  return false;
}

FormsThatRun FormsThatRunHere() {
  return {BlockFormRuns(BlockForm::kTernary), BlockFormRuns(BlockForm::kVectorSchedule),
          BlockFormRuns(BlockForm::kScalarBmi2)};
}

const char* BlockFormName(BlockForm form) {
  switch (form) {
    case BlockForm::kPortable:
      return "portable";
    case BlockForm::kScalarBmi2:
      return "scalar BMI2";
    case BlockForm::kTernary:
      return "three-input AVX-512VL";
    case BlockForm::kVectorSchedule:
#if defined(__x86_64__)
      return "vector schedule AVX2";
#else
      return "vector schedule SSE2";
#endif
  }
  return "?";
}

}  // namespace velkor
