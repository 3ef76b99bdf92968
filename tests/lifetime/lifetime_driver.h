// Control interface of the lifetime test driver: every output byte it writes
// is its module's mark ORed with the device byte, so that an answer from the
// wrong port or module shows; it counts log entries per device, and it can
// be told to wait, to hold the open of one device until released, or to call
// back into the library from inside an entry point.
#pragma once

#include <cstdint>

namespace lifetime {

// What a driver does from inside an entry point.
enum Callback : std::uint32_t {
  kNone = 0,
  kCloseOwnPort = 1,    // CloseCom(port of the call)
  kOpenOtherPort = 2,   // InitComPort(argument)
  kReopenOwnPort = 3,   // InitComPort(port of the call)
  kEndThread = 4,       // the calling thread ends inside the call
  kCloseOtherPort = 5,  // CloseCom(argument), once the rendezvous is complete
};

// Which entry point does it.
enum Trigger : std::uint32_t {
  kOnGetICCSN = 7,
  kOnReadrec = 25,
  kOnInitCommA = 1,
};

// Plain cdecl control exports, looked up by name.
using ResetFn = void (*)(std::uint32_t row);  // row: tens digit of this module's ports
using SetDelayFn = void (*)(std::uint32_t microseconds);
using HoldOpenFn = void (*)(std::uint32_t device);  // InitCommA of device waits
using ReleaseOpenFn = void (*)();
using OpenHeldFn = std::uint32_t (*)();              // 1 while an open waits
using SetCallbackFn = void (*)(std::uint32_t trigger, std::uint32_t callback,
                               std::uint32_t device, std::uint32_t argument);
using CountFn = std::uint32_t (*)(std::uint32_t device);  // log entries, closecom calls
// How many kCloseOtherPort callbacks must be inside the driver before any of
// them closes its port; what the device's last such CloseCom returned.
using SetRendezvousFn = void (*)(std::uint32_t callbacks);
using CloseResultFn = std::uint32_t (*)(std::uint32_t device);
// 1 while the device is open (its last InitCommA came after its last
// closecom); calls of readACdata and readrec inside the driver when closecom
// was last called.
using DeviceFn = std::uint32_t (*)(std::uint32_t device);

}  // namespace lifetime
