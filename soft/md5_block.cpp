// The block function for chaining words in memory.
#include "soft/md5_block.h"

// The block function is worth optimising even in debugging builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif

namespace velkor {

void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]) {
  Md5Transform(state[0], state[1], state[2], state[3], block);
}

}  // namespace velkor
