// Processor features that the digests' block functions can use, and the
// processor's identity, which the benchmarks print.
#pragma once

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define VELKOR_HAVE_CPUID 1
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
// Block functions for such processors are compiled with this attribute and
// called only after TernaryLogicAvailable().
#define VELKOR_HAVE_TERNARY_FORM 1
#define VELKOR_TERNARY_TARGET __attribute__((target("avx512f,avx512vl")))
// The same for BMI1 and BMI2 (andn, rorx), called only after Bmi2Available().
#define VELKOR_HAVE_BMI2_FORM 1
#define VELKOR_BMI2_TARGET __attribute__((target("bmi,bmi2")))
// DHA's schedule in vector registers beside scalar BMI2 steps, called only
// after VectorScheduleAvailable(): AVX2 (three-operand encodings) natively,
// SSE2 in the 32-bit build, whose processors may have nothing wider.
#define VELKOR_HAVE_VECTOR_SCHEDULE_FORM 1
#if defined(__x86_64__)
#define VELKOR_VECTOR_SCHEDULE_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define VELKOR_VECTOR_SCHEDULE_UNIT "avx2"
#else
#define VELKOR_VECTOR_SCHEDULE_TARGET __attribute__((target("sse2,bmi,bmi2")))
#define VELKOR_VECTOR_SCHEDULE_UNIT "sse2"
#endif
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

// True when the processor has the vector unit of the vector-schedule form
// (AVX2 natively, with the operating system keeping its register state;
// SSE2 in the 32-bit build) and BMI1 and BMI2 for its steps.
inline bool VectorScheduleAvailable() {
#ifdef VELKOR_HAVE_VECTOR_SCHEDULE_FORM
  __builtin_cpu_init();
  return __builtin_cpu_supports(VELKOR_VECTOR_SCHEDULE_UNIT) && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

// The maker's name as the processor reports it (12 characters), and its
// family and model with the extended fields folded in as the makers define
// them. All zero where the processor cannot be asked.
struct ProcessorIdentity {
  char vendor[13];
  unsigned family;
  unsigned model;
};

inline ProcessorIdentity ThisProcessorIdentity() {
  ProcessorIdentity identity;
  std::memset(&identity, 0, sizeof identity);
#ifdef VELKOR_HAVE_CPUID
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return identity;
  std::memcpy(identity.vendor, &b, 4);
  std::memcpy(identity.vendor + 4, &d, 4);
  std::memcpy(identity.vendor + 8, &c, 4);
  if (a < 1 || __get_cpuid(1, &a, &b, &c, &d) == 0) return identity;
  unsigned baseFamily = (a >> 8) & 0xf, baseModel = (a >> 4) & 0xf;
  identity.family = baseFamily == 0xf ? baseFamily + ((a >> 20) & 0xff) : baseFamily;
  identity.model = baseFamily == 0x6 || baseFamily == 0xf ? baseModel | ((a >> 16) & 0xf) << 4
                                                          : baseModel;
#endif
  return identity;
}

}  // namespace velkor
