// Holding a port's context for the length of a call.
//
// A handle counts the calls that hold it. A call looks its port up and
// counts itself in under the port's slot lock, and counts itself out the
// same way when it returns; a handle that has left the port table is freed
// by whoever drops its last hold. CloseCom takes the handle out of the table
// (calls that start afterwards answer "port not open"), waits until no other
// thread holds it, and only then calls closecom, so that closecom is the
// last driver call the device gets through that context, even when the
// driver itself asked for the close from inside a call.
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
// Opens and closes of one port number run one at a time: an InitComPort or
// CloseCom that finds another thread opening or closing the same port
// waits until that one has finished, so a reopen never hands out a device
// that a waiting close is about to shut. A thread that is itself inside a
// driver call (a driver calling back) never waits for that: its InitComPort
// is refused at once with VK_OPEN_FAILED and its CloseCom with
// VK_CLOSE_NOT_OPEN, since the change it would wait for may be waiting for
// this very call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ports/port_handle.h"

namespace velkor {

// Frees a handle that nobody holds and that is out of the table (or was
// never in it).
void FreeHandle(PortHandle* handle);
// Frees a handle that no list names.
void DestroyHandle(PortHandle* handle);

// Drops one hold; frees the handle when that was the last one and the
// handle has left the table.
inline void ReleaseHold(PortHandle* handle) {
  PortSlot& slot = PortSlots[handle->port];
  LockSlot(slot);
  const bool last = --handle->holds == 0 && !handle->registered;
  UnlockSlot(slot);
  if (last) FreeHandle(handle);
}

// One call's entry in its thread's chain.
struct CallRecord {
  CallRecord* outer = nullptr;
  PortHandle* handle = nullptr;  // the context this call holds, if any
  std::uint8_t port = 0;
  bool changesPort = false;    // an open or close of port in progress
  bool loadingModule = false;  // loading a driver module (under ModuleLock)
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
  // case; a nested call looks at its thread's chain first.
  explicit PortRef(std::uint8_t port) {
    record_.port = port;
    auto* chain = static_cast<CallRecord*>(platform::GetThreadValue());
    if (chain != nullptr) {
      HoldNested(chain);
      return;
    }
    PortSlot& slot = PortSlots[port];
    LockSlot(slot);
    PortHandle* handle = slot.first;
    if (handle != nullptr) ++handle->holds;
    UnlockSlot(slot);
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

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

// Marks the calling thread as opening or closing port for as long as it
// lives. Refused() when the thread is inside a driver call and another
// thread is changing the port.
class PortChange {
 public:
  explicit PortChange(std::uint8_t port);
  ~PortChange();
  PortChange(const PortChange&) = delete;
  PortChange& operator=(const PortChange&) = delete;
  bool Refused() const { return refused_; }

 private:
  CallRecord record_;
  bool refused_ = false;
};

// Marks the calling thread as loading a driver module. Refused() when it
// already is (a module's start-up code opening a port).
class ModuleLoading {
 public:
  ModuleLoading();
  ~ModuleLoading();
  ModuleLoading(const ModuleLoading&) = delete;
  ModuleLoading& operator=(const ModuleLoading&) = delete;
  bool Refused() const { return refused_; }

 private:
  CallRecord record_;
  bool refused_ = false;
};

// Holds a handle that the caller has just taken out of the table (under
// PortLock, with its slot lock held): the close's own hold, chained on the
// thread like a call's.
void HoldForClose(PortHandle* handle, CallRecord& record);
void ReleaseCloseHold(CallRecord& record);

// Adds a handle that is being registered to the handles alive; under PortLock.
void RegisterAlive(PortHandle* handle);

// Waits until the only holds left on handle are the calling thread's own.
void WaitForOtherHolders(const PortHandle* handle);


// Releases what a thread that ends still holds (the platform's hook).
void OnThreadExit(void* chain);

// The fork handlers: every lock of the library is taken before a fork and
// released after it in both processes; the child then forgets the holds
// and port changes of the threads that did not come along.
void BeforeFork();
void AfterForkInParent();
void AfterForkInChild();

}  // namespace velkor
