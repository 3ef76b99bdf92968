// Which form of the MD5 and DHA block functions this processor runs: a small
// table of the processors measured, each row with what was measured there.
#pragma once

#include <cstdint>

#include "soft/cpu_features.h"

namespace velkor {

enum class BlockForm : std::uint8_t {
  kPortable = 0,  // general-purpose registers, any processor
  kScalarBmi2,    // the same steps compiled for BMI1 and BMI2 (andn, rorx)
  kTernary,       // AVX-512VL registers: three-input logic, vector rotations
};
constexpr int kBlockFormCount = 3;

struct DigestForms {
  BlockForm md5;
  BlockForm dha;
  const char* row;  // the table row that matched, or "unknown processor"
};

// The forms for a processor with this identity and these features: its row's
// forms, each replaced by the next simpler one while the processor cannot run
// it (three-input, then BMI2, then portable).
DigestForms ChooseDigestForms(const ProcessorIdentity& identity, bool ternary, bool bmi2);

// The same for the processor this runs on, worked out at first use and kept.
DigestForms DigestFormsOfThisProcessor();

// True when this build and this processor can run the form.
bool BlockFormRuns(BlockForm form);

// "portable", "scalar BMI2" or "three-input AVX-512VL".
const char* BlockFormName(BlockForm form);

}  // namespace velkor
