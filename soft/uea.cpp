// The UEA cipher entry points.
#include "soft/uea.h"

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_pins.h"

namespace velkor {

namespace {
// Keystream request: the file and record of the UK identity record and its
// value's length, which the driver interprets.
constexpr Arg kKeystreamFile = 0x0B;
constexpr Arg kKeystreamRecord = 1;
constexpr Arg kKeystreamKeyLength = 16;
constexpr std::uint8_t kKeystreamMode = 1;
}  // namespace

std::uint8_t UEA_C(std::uint8_t mode, std::uint32_t parameter, const std::uint8_t* input,
                   std::int32_t length, std::uint8_t* output, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;

  if (mode == kKeystreamMode) {
    std::uint8_t result =
        CallDriver(*context, &DriverEntryTable::getlsUseK, kKeystreamFile, kKeystreamRecord,
                   kKeystreamKeyLength, Arg{parameter}, static_cast<Arg>(length), output);
    if (result != VK_OK) return result;
    for (std::int32_t i = 0; i < length; ++i) output[i] ^= input[i];
    return VK_OK;
  }

  // The driver may report something through the scratch value; it stays here.
  std::uint32_t scratch = 0;
  return CallDriver(*context, &DriverEntryTable::UEAEncryptDecrypt, Arg{parameter}, input,
                    static_cast<Arg>(length), output, &scratch);
}

std::uint8_t softUEA_M(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }

}  // namespace velkor
