// Exports of the random pool.
#include "include/velkor4.h"
#include "soft/random_pool.h"

extern "C" {

VK_API void VK_CALL GetRandom(unsigned char* out16) { velkor::GetRandom(out16); }

VK_API void VK_CALL SetRandom(const unsigned char* in16) { velkor::SetRandom(in16); }

}  // extern "C"
