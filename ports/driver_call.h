// The one call path into a driver: a missing entry point is answered here,
// the device byte is appended, and the result is narrowed to its low byte.
#pragma once

#include <cstdint>

#include "include/velkor4.h"
#include "ports/driver_entry_table.h"

namespace velkor {

// Marks the one entry point (InitCommA) that takes the device byte first.
struct FirstDevice {};

template <typename Result, typename... Params, typename... Args>
std::uint8_t CallDriver(const PortContext& context,
                        Result(VK_DRIVER_CALL* DriverEntryTable::*entry)(Params...),
                        Args... args) {
  auto function = context.*entry;
  if (function == nullptr) return VK_NO_ENTRY_POINT;
  return static_cast<std::uint8_t>(function(args..., DeviceByte(context)) & 0xFF);
}

template <typename Result, typename... Params, typename... Args>
std::uint8_t CallDriver(const PortContext& context,
                        Result(VK_DRIVER_CALL* DriverEntryTable::*entry)(Params...), FirstDevice,
                        Args... args) {
  auto function = context.*entry;
  if (function == nullptr) return VK_NO_ENTRY_POINT;
  return static_cast<std::uint8_t>(function(DeviceByte(context), args...) & 0xFF);
}

}  // namespace velkor
