// Which form of the MD5 and DHA block functions this process runs: every
// form that the processor's features allow is timed once, at the first
// digest, and the fastest is kept. No table of processors: a processor
// released after the library is measured like any other.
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
};

// The timing behind a choice: the best time of each form on a message that
// stays in the first-level cache, in time-stamp ticks per byte (0 for a form
// not timed: it does not run here, or MD5's vector schedule, which it does
// not have), and how often this process has measured (once, after the first
// digest).
struct FormTimings {
  double md5[kBlockFormCount];
  double dha[kBlockFormCount];
  unsigned measurements;
};

// The fastest of the timed forms; where two are equally fast, the earlier
// (simpler) one. A form with no time is never chosen; with none at all, the
// portable form.
DigestForms FastestForms(const FormTimings& timings);

// Times every form that runs here and returns the fastest of each digest
// (the timings in *timings). About a fifth of a millisecond.
DigestForms MeasureDigestForms(FormTimings* timings);

// The forms of this process: measured at the first call (once, whichever
// thread comes first; the others wait for it), then kept.
DigestForms DigestFormsOfThisProcessor();
// The timings of that measurement (made first if it is not yet).
FormTimings DigestFormTimingsOfThisProcess();

// Makes the digests of this process run these forms from now on, instead of
// the measured ones (the tests run each form this way). False, and nothing
// changes, when one of them does not run here or MD5 is given the vector
// schedule.
bool ForceDigestForms(DigestForms forms);

// True when this build and this processor can run the form.
bool BlockFormRuns(BlockForm form);
FormsThatRun FormsThatRunHere();

// "portable", "scalar BMI2", "three-input AVX-512VL" or "vector schedule
// AVX2" ("... SSE2" in the 32-bit build).
const char* BlockFormName(BlockForm form);

}  // namespace velkor
