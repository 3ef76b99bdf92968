// Processor features that the digests' block functions can use.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
// Block functions for such processors are compiled with this attribute and
// called only after TernaryLogicAvailable().
#define VELKOR_HAVE_TERNARY_FORM 1
#define VELKOR_TERNARY_TARGET __attribute__((target("avx512f,avx512vl")))
// The same for BMI1 and BMI2 (andn, rorx), called only after Bmi2Available().
#define VELKOR_HAVE_BMI2_FORM 1
#define VELKOR_BMI2_TARGET __attribute__((target("bmi,bmi2")))
#endif

namespace velkor {

// True when the processor has AVX-512F and AVX-512VL and the operating
// system keeps their register state (the compiler's runtime checks both):
// three-input logic, one operation for any boolean function of three words,
// and rotations without a copy.
inline bool TernaryLogicAvailable() {
#ifdef VELKOR_HAVE_TERNARY_FORM
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

// True when the processor has BMI1 and BMI2: and-not and rotations that
// keep their source, in general-purpose registers.
inline bool Bmi2Available() {
#ifdef VELKOR_HAVE_BMI2_FORM
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

}  // namespace velkor
