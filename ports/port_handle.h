// An open port's context together with what its lifetime needs, and the
// per-port slot through which calls find it.
//
// Every port number has a slot of its own, on cache lines of its own, with a
// small lock that guards the slot and the hold counts of that port's
// handles. A call takes only its own port's lock, for a few instructions and
// never across a driver call, so calls on different ports share no memory
// they write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ports/driver_entry_table.h"

namespace velkor {

// On cache lines of its own: every call on the port writes its hold count.
struct alignas(64) PortHandle {
  PortContext context;  // the port's own copy of its module's entry table
  std::uint8_t port = 0;
  // Guarded by the port's slot lock:
  std::uint32_t holds = 0;  // calls holding the handle, a close in progress included
  bool registered = false;  // a port table entry names it
  bool closing = false;     // out of the table: calls that start now answer "d"
  // Set once closecom has been called: no driver call goes through it after.
  std::atomic<bool> deviceClosed{false};
  // Every registered handle until it is freed (for the child of a fork).
  // Guarded by PortLock.
  PortHandle* previousAlive = nullptr;
  PortHandle* nextAlive = nullptr;
};

// A context is always the first member of its handle, so the driver call
// path can tell from a context whether its device was closed.
static_assert(std::is_standard_layout_v<PortHandle>,
              "a context's handle is found from its address");
static_assert(offsetof(PortHandle, context) == 0, "the context opens its handle");

inline bool DeviceClosed(const PortContext& context) {
  return reinterpret_cast<const PortHandle&>(context).deviceClosed.load(std::memory_order_relaxed);
}

// 128 bytes: processors fetch cache lines in pairs.
struct alignas(128) PortSlot {
  std::atomic<bool> locked{false};
  // Guarded by the lock:
  PortHandle* first = nullptr;    // the first registered handle of the port, what calls find
  std::uintptr_t changer = 0;     // the thread opening or closing the port, 0 when none
  std::uint32_t changeDepth = 0;  // its nested opens and closes of the port
};

extern PortSlot PortSlots[256];

// Spins (giving up the processor now and then) while another call holds it.
void WaitForSlot(PortSlot& slot);
inline void LockSlot(PortSlot& slot) {
  if (slot.locked.exchange(true, std::memory_order_acquire)) WaitForSlot(slot);
}
inline void UnlockSlot(PortSlot& slot) { slot.locked.store(false, std::memory_order_release); }

// A new handle holding a copy of entries; null when memory runs out.
PortHandle* NewPortHandle(const DriverEntryTable& entries);

}  // namespace velkor
