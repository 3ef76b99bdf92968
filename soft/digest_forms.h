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
  kVectorSchedule,  // DHA only: its schedule in vector registers (AVX2, or
                    // SSE2 in the 32-bit build), its steps scalar BMI2
};
constexpr int kBlockFormCount = 4;

// What this processor can run, as BlockFormRuns reports it.
struct FormsThatRun {
  bool ternary;
  bool vectorSchedule;
  bool bmi2;
};

struct DigestForms {
  BlockForm md5;
  BlockForm dha;
  const char* row;  // the table row that matched, or "unknown processor"
};

// The forms for a processor with this identity and these features: its row's
// forms, each replaced by the next simpler one while the processor cannot run
// it (three-input, then for DHA the vector schedule, then BMI2, then
// portable).
DigestForms ChooseDigestForms(const ProcessorIdentity& identity, const FormsThatRun& runs);

// The same for the processor this runs on, worked out at first use and kept.
DigestForms DigestFormsOfThisProcessor();

// True when this build and this processor can run the form.
bool BlockFormRuns(BlockForm form);
FormsThatRun FormsThatRunHere();

// "portable", "scalar BMI2", "three-input AVX-512VL" or "vector schedule
// AVX2" ("... SSE2" in the 32-bit build).
const char* BlockFormName(BlockForm form);

}  // namespace velkor
