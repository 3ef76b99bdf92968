// An open port's context together with what its lifetime needs, and the
// per-port slot through which calls find it.
//
// Every port number has a slot of its own, on cache lines of its own, with a
// lock that guards the slot and the hold counts of that port's handles, and
// a condition on which a close or an open of the port sleeps until what it
// waits for has ended. A call takes only its own port's lock, for a few
// instructions and never across a driver call, so calls on different ports
// share no memory they write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/platform.h"
#include "ports/driver_entry_table.h"

namespace velkor {

// Where a handle stands. Calls that hold a handle finish on it whatever
// happens to the port meanwhile.
enum class HandleState : std::uint8_t {
  kRegistered,  // a port table entry names it: what new calls find
  kReplaced,    // a reopen put another context in its entry; its device stays open
  kClosing,     // CloseCom took it out of the table: nested calls are refused too
};

// On cache lines of its own: every call on the port writes its hold count.
struct alignas(64) PortHandle {
  PortContext context;  // the port's own copy of its module's entry table
  std::uint8_t port = 0;
  // Guarded by the port's slot lock:
  HandleState state = HandleState::kRegistered;
  bool closeWaiting = false;   // a close sleeps until the others' holds end
  bool closeDeferred = false;  // whoever drops the last hold calls closecom
  std::uint32_t holds = 0;     // calls holding the handle, a close in progress included
  PortHandle* next = nullptr;  // the slot's other handles that are not yet freed
  // Set once closecom has been called: no driver call goes through it after.
  std::atomic<bool> deviceClosed{false};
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
  platform::Lock lock;
  platform::Condition changed;  // a hold of a closing handle ended, or a port change did
  // Guarded by the lock:
  PortHandle* first = nullptr;    // the first registered handle of the port, what calls find
  PortHandle* handles = nullptr;  // every handle of the port not yet freed
  std::uintptr_t changer = 0;     // the thread opening or closing the port, 0 when none
  std::uint32_t changeDepth = 0;  // its nested opens and closes of the port
};

extern PortSlot PortSlots[256];

// The slot's list of handles not yet freed; under the slot lock.
inline void ListHandle(PortSlot& slot, PortHandle* handle) {
  handle->next = slot.handles;
  slot.handles = handle;
}
inline void UnlistHandle(PortSlot& slot, PortHandle* handle) {
  for (PortHandle** link = &slot.handles; *link != nullptr; link = &(*link)->next) {
    if (*link == handle) {
      *link = handle->next;
      return;
    }
  }
}

// A new handle holding a copy of entries; null when memory runs out.
PortHandle* NewPortHandle(const DriverEntryTable& entries);
// Frees a handle that is on no slot's list.
void DestroyHandle(PortHandle* handle);

}  // namespace velkor
