// Narrowing of exported arguments: an 8- or 16-bit argument arrives in a full
// 32-bit slot, and only its low bits count.
#pragma once

#include <cstdint>

namespace velkor {

constexpr std::uint8_t Low8(unsigned int slot) { return static_cast<std::uint8_t>(slot & 0xFF); }
constexpr std::uint16_t Low16(unsigned int slot) {
  return static_cast<std::uint16_t>(slot & 0xFFFF);
}

}  // namespace velkor
