// The UEA cipher entry points.
#include "soft/uea.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

namespace {
// Keystream request: the file and record of the UK identity record and its
// value's length, which the driver interprets.
constexpr Arg kKeystreamFile = 0x0B;
constexpr Arg kKeystreamRecord = 1;
constexpr Arg kKeystreamKeyLength = 16;
constexpr std::uint8_t kKeystreamMode = 1;

// True when the two length-byte ranges share a byte; computed on addresses,
// without forming a pointer past either buffer.
bool Overlap(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  std::uintptr_t x = reinterpret_cast<std::uintptr_t>(a);
  std::uintptr_t y = reinterpret_cast<std::uintptr_t>(b);
  return (x >= y ? x - y : y - x) < length;
}
}  // namespace

std::uint8_t UEA_C(std::uint8_t mode, std::uint32_t parameter, const std::uint8_t* input,
                   std::int32_t length, std::uint8_t* output, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;

  if (mode == kKeystreamMode) {
    // The driver writes the keystream over the output before the input is
    // combined. When the two share bytes, those input bytes are kept aside
    // first, so that one buffer (or two overlapping ones) gives what two
    // separate buffers give; the driver's call is the same either way.
    std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::uint8_t* kept = nullptr;
    const std::uint8_t* source = input;
    if (count != 0 && Overlap(input, output, count)) {
      kept = static_cast<std::uint8_t*>(std::malloc(count));
      if (kept == nullptr) return VK_NO_MEMORY;
      std::memcpy(kept, input, count);
      source = kept;
    }
    std::uint8_t result =
        CallDriver(*context, &DriverEntryTable::getlsUseK, kKeystreamFile, kKeystreamRecord,
                   kKeystreamKeyLength, Arg{parameter}, static_cast<Arg>(length), output);
    if (result == VK_OK) {
      for (std::size_t i = 0; i < count; ++i) output[i] ^= source[i];
    }
    std::free(kept);
    return result;
  }

  // The driver may report something through the scratch value; it stays here.
  std::uint32_t scratch = 0;
  return CallDriver(*context, &DriverEntryTable::UEAEncryptDecrypt, Arg{parameter}, input,
                    static_cast<Arg>(length), output, &scratch);
}

std::uint8_t softUEA_M(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }

}  // namespace velkor
