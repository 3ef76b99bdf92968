// Processor features that the digests' block functions can use.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
// Block functions for such processors are compiled with this attribute and
// called only after TernaryLogicAvailable().
#define VELKOR_HAVE_TERNARY_FORM 1
#define VELKOR_TERNARY_TARGET __attribute__((target("avx512f,avx512vl")))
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

}  // namespace velkor
