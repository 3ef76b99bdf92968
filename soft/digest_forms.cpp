// The table of processors and the block-function forms they run fastest.
// Feature flags alone do not decide: the three-input form needs one-cycle
// vector rotations to pay, and not every processor with AVX-512VL has them.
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
// per byte; bench/README.md has the tables).
constexpr FormRow kFormRows[] = {
    // Skylake-SP and its refreshes (Cascade Lake, Cooper Lake): vprold and
    // vpternlogd take one cycle, so an MD5 step waits four cycles on vector
    // registers (4.0 c/B) against five for F and I in general-purpose ones
    // (4.5 c/B at best, 4.7 to 4.8 measured). DHA's three-input form runs at
    // 3.4 to 3.5 c/B, the scalar forms at 6.3 to 7.1.
    {"GenuineIntel", 0x6, 0x55, 0x55, BlockForm::kTernary, BlockForm::kTernary, "Skylake-SP"},
    // Zen 4 (and the other family 19h parts, which lack AVX-512 and fall back
    // to scalar anyway): vprold, vprord, vprolvd and vpshldd take two cycles,
    // so the vector MD5 step waits five (5.0 c/B at best) where the scalar
    // chain's floor is 4.5 c/B; the vector form measured 0.81 times OpenSSL's
    // MD5, the portable one 1.04 to 1.07. DHA's rotations are off its X0
    // chain, and its three-input form is the one measured there (4.1 c/B).
    {"AuthenticAMD", 0x19, 0x00, 0xff, BlockForm::kScalarBmi2, BlockForm::kTernary, "Zen 3/Zen 4"},
};

// Any other processor. MD5: the scalar chain of one-cycle additions,
// rotations and logic that every x86 core of the last fifteen years runs,
// at most an eighth slower than the vector form where that form is at its
// best, and never at the mercy of the vector rotations' latency. DHA: the
// three-input form where it runs; its rotations are beside the X0 chain, and
// the scalar forms issue about 2.4 times as many instructions per block.
constexpr FormRow kUnknownProcessor = {"", 0, 0, 0, BlockForm::kScalarBmi2, BlockForm::kTernary,
                                       "unknown processor"};

BlockForm Runnable(BlockForm form, bool ternary, bool bmi2) {
  if (form == BlockForm::kTernary && !ternary) form = BlockForm::kScalarBmi2;
  if (form == BlockForm::kScalarBmi2 && !bmi2) form = BlockForm::kPortable;
  return form;
}

// The choice, packed: bit 7 says it is made, bits 0-1 the MD5 form, bits
// 2-3 the DHA form, bits 4-6 the row (its index, the unknown processor
// last). Working it out twice in two threads at once gives the same value.
std::atomic<std::uint8_t> chosen{0};
constexpr std::uint8_t kChosen = 0x80;
constexpr unsigned kRowCount = sizeof kFormRows / sizeof kFormRows[0];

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

DigestForms ChooseDigestForms(const ProcessorIdentity& identity, bool ternary, bool bmi2) {
  const FormRow& row = Row(RowIndex(identity));
  return {Runnable(row.md5, ternary, bmi2), Runnable(row.dha, ternary, bmi2), row.name};
}

DigestForms DigestFormsOfThisProcessor() {
  std::uint8_t packed = chosen.load(std::memory_order_relaxed);
  if ((packed & kChosen) == 0) {
    const ProcessorIdentity identity = ThisProcessorIdentity();
    const DigestForms forms =
        ChooseDigestForms(identity, BlockFormRuns(BlockForm::kTernary), BlockFormRuns(BlockForm::kScalarBmi2));
    packed = static_cast<std::uint8_t>(kChosen | static_cast<unsigned>(forms.md5) |
                                       static_cast<unsigned>(forms.dha) << 2 |
                                       RowIndex(identity) << 4);
    chosen.store(packed, std::memory_order_relaxed);
  }
  return {static_cast<BlockForm>(packed & 3), static_cast<BlockForm>(packed >> 2 & 3),
          Row(packed >> 4 & 7).name};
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
  }
  return false;
}

const char* BlockFormName(BlockForm form) {
  switch (form) {
    case BlockForm::kPortable:
      return "portable";
    case BlockForm::kScalarBmi2:
      return "scalar BMI2";
    case BlockForm::kTernary:
      return "three-input AVX-512VL";
  }
  return "?";
}

}  // namespace velkor
