// The random pool: 16 bytes kept in "tempR.txt" in the system directory and
// mixed by XOR, so that the value outlives the process.
#pragma once

#include <cstdint>

namespace velkor {

constexpr std::uint32_t kPoolSize = 16;
// The pool's value whenever its file cannot be opened for reading and writing,
// is not a regular file (a symbolic link included), or stays locked by
// another process.
constexpr std::uint8_t kPoolFillByte = 0x5A;

void GetRandom(std::uint8_t out[kPoolSize]);
void SetRandom(const std::uint8_t in[kPoolSize]);

}  // namespace velkor
