// The one call path into a driver: a missing entry point is answered here,
// the device byte is appended, and the result is narrowed to its low byte.
// Once closecom has been called through a context, nothing more reaches the
// driver through it: a call answers "port not open".
//
// In the 32-bit Windows build every call goes through a small thunk that
// restores the stack pointer afterwards: an entry point built with another
// argument count than the interface's removes too many or too few argument
// bytes, which would otherwise corrupt the library's own stack frame. Such a
// call is answered with VK_BAD_DRIVER_CALL, whatever the driver returned.
#pragma once

#include <cstdint>
#include <type_traits>

#include "include/velkor4.h"
#include "ports/driver_entry_table.h"
#include "ports/port_handle.h"

#if defined(_WIN32) && defined(__i386__)
#define VELKOR4_DRIVER_THUNK 1
extern "C" std::uint32_t velkor_call_stdcall(const void* function, const std::uint32_t* slots,
                                             std::uint32_t count, std::uint32_t* balanced);
#endif

namespace velkor {

// Marks the one entry point (InitCommA) that takes the device byte first.
struct FirstDevice {};

namespace driver_call_detail {

template <typename T>
std::uint32_t ToSlot(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
  } else {
    return static_cast<std::uint32_t>(value);
  }
}

template <typename Function, typename... Args>
std::uint8_t Invoke(Function function, Args... args) {
  static_assert(std::is_invocable_v<Function, Args...>, "arguments do not fit the entry point");
#ifdef VELKOR4_DRIVER_THUNK
  const std::uint32_t slots[] = {ToSlot(args)...};
  std::uint32_t balanced = 0;
  std::uint32_t result = velkor_call_stdcall(reinterpret_cast<const void*>(function), slots,
                                             sizeof...(Args), &balanced);
  if (balanced == 0) return VK_BAD_DRIVER_CALL;
  return static_cast<std::uint8_t>(result & 0xFF);
#else
  return static_cast<std::uint8_t>(function(args...) & 0xFF);
#endif
}

}  // namespace driver_call_detail

template <typename Result, typename... Params, typename... Args>
std::uint8_t CallDriver(const PortContext& context,
                        Result(VK_DRIVER_CALL* DriverEntryTable::*entry)(Params...),
                        Args... args) {
  auto function = context.*entry;
  if (function == nullptr) return VK_NO_ENTRY_POINT;
  if (DeviceClosed(context)) return VK_PORT_NOT_OPEN;
  return driver_call_detail::Invoke(function, args..., Dev{DeviceByte(context)});
}

template <typename Result, typename... Params, typename... Args>
std::uint8_t CallDriver(const PortContext& context,
                        Result(VK_DRIVER_CALL* DriverEntryTable::*entry)(Params...), FirstDevice,
                        Args... args) {
  auto function = context.*entry;
  if (function == nullptr) return VK_NO_ENTRY_POINT;
  if (DeviceClosed(context)) return VK_PORT_NOT_OPEN;
  return driver_call_detail::Invoke(function, Dev{DeviceByte(context)}, args...);
}

}  // namespace velkor
