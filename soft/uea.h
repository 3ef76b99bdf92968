// The UEA cipher entry points: a card keystream combined here, or the
// driver's own cipher operation.
#pragma once

#include <cstdint>

namespace velkor {

// Mode 1: the card writes length bytes of keystream into output, which is
// then XORed with input. Input and output may be one buffer or overlap: the
// shared input bytes are copied aside before the driver writes (VK_OPEN_FAILED,
// driver not called, when memory for the copy cannot be had). Any other mode:
// the driver's UEAEncryptDecrypt does the whole operation.
std::uint8_t UEA_C(std::uint8_t mode, std::uint32_t parameter, const std::uint8_t* input,
                   std::int32_t length, std::uint8_t* output, std::uint8_t port);

// Reserved: does nothing and returns 0, which is no status.
std::uint8_t softUEA_M(std::uint32_t a, std::uint32_t b, std::uint32_t c);

}  // namespace velkor
