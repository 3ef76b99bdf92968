// Holding a port's context for the length of a call.
//
// A handle counts the calls that hold it. A call looks its port up and
// counts itself in under the port's slot lock, and counts itself out the
// same way when it returns; a handle that has left the port table is freed
// by whoever drops its last hold (as a reader's reference count is).
//
// Each call also chains a record of itself on its own thread, on its own
// stack. The chain says what a thread holds when a driver calls back into
// the library (a call on a port that an outer call of the thread holds works
// on the outer call's context, so that one export works on one context from
// its first driver call to its last), what a thread that ends inside a
// driver call still held (released on Windows when it ends; natively the
// unwinding of the thread releases it), and what survives in the child of a
// fork (the forking thread's holds only).
//
// Who may wait. A thread with nothing on its chain (an application's own
// call) may sleep until a close or an open of the same port by another
// thread has finished, or until the other calls on a port it closes have
// returned. A thread with something on its chain (inside a driver call, or
// inside an open or close) never sleeps on another thread: its InitComPort
// or CloseCom of a port that another thread is opening or closing is
// refused at once, and its close of a port that other threads' calls hold
// is left to the last of those calls, which calls closecom as it returns.
// Only threads that hold nothing ever wait, so no ring of waits can form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ports/port_handle.h"

namespace velkor {

// Drops one hold; the last hold on a handle that has left the table frees
// it (closing its device first when its close was left to that hold).
void ReleaseHold(PortHandle* handle);

// One call's entry in its thread's chain.
struct CallRecord {
  CallRecord* outer = nullptr;
  PortHandle* handle = nullptr;  // the context this call holds, if any
  std::uint8_t port = 0;
  bool changesPort = false;  // an open or close of port in progress
};

// The chain holds the address of a record for exactly as long as the record
// lives (its destructor unlinks it), which GCC cannot see across the inline
// constructor.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

// Looks the port up and holds its context; empty when the port is not open
// (or its close has begun, for a call nested in one that holds it).
class PortRef {
 public:
  // Inline for a call that no other call of its thread encloses, the usual
  // case: one lock and unlock of the port's slot here and one at the end.
  explicit PortRef(std::uint8_t port) {
    record_.port = port;
    auto* chain = static_cast<CallRecord*>(platform::GetThreadValue());
    if (chain != nullptr) {
      HoldNested(chain);
      return;
    }
    PortSlot& slot = PortSlots[port];
    platform::EnterLock(slot.lock);
    PortHandle* handle = slot.first;
    if (handle != nullptr) ++handle->holds;
    platform::LeaveLock(slot.lock);
    if (handle == nullptr) return;
    record_.handle = handle;
    platform::SetThreadValue(&record_);
  }
  ~PortRef() {
    if (record_.handle == nullptr) return;
    platform::SetThreadValue(record_.outer);
    ReleaseHold(record_.handle);
  }
  PortRef(const PortRef&) = delete;
  PortRef& operator=(const PortRef&) = delete;

  bool operator==(std::nullptr_t) const { return record_.handle == nullptr; }
  PortContext& operator*() const { return record_.handle->context; }

 private:
  void HoldNested(CallRecord* chain);
  CallRecord record_;
};

// Marks the calling thread as opening or closing port for as long as it
// lives; one such change of a port runs at a time. Refused() when another
// thread is changing the port and this one may not wait (see above).
// MayWait() tells the change whether its thread may wait for other threads.
class PortChange {
 public:
  explicit PortChange(std::uint8_t port);
  ~PortChange();
  PortChange(const PortChange&) = delete;
  PortChange& operator=(const PortChange&) = delete;
  bool Refused() const { return refused_; }
  bool MayWait() const { return record_.outer == nullptr; }

 private:
  CallRecord record_;
  bool refused_ = false;
};

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

// Holds a handle that the caller has just taken out of the table (with its
// slot lock held): the close's own hold, chained on the thread like a call's.
void HoldForClose(PortHandle* handle, CallRecord& record);
void ReleaseCloseHold(CallRecord& record);

// With the slot lock held: the holds on handle that are not the calling
// thread's (its chain's), the close's own hold included.
std::uint32_t OtherHolds(const PortHandle* handle);

// Calls closecom through the handle's context once; its result.
std::uint8_t CloseDevice(PortHandle* handle);

// Releases what a thread that ends still holds (the platform's hook).
void OnThreadExit(void* chain);

// Waits up to milliseconds for the calls in flight on ports of module row
// row to return; true when none is left.
bool WaitForRowCalls(std::uint8_t row, std::uint32_t milliseconds);

// The fork handlers. The library's locks are held only for a few
// instructions and never across a call out of the library, so the prepare
// handler always gets them, whatever other handlers of the process hold;
// the child then forgets the holds and port changes of the threads that did
// not come along.
void BeforeFork();
void AfterForkInParent();
void AfterForkInChild();

}  // namespace velkor
