// The RFC 1321 block function: one 64-byte block into the four chaining words.
#pragma once

#include <cstdint>

namespace velkor {

void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]);

}  // namespace velkor
