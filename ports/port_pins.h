// Holding a port's context for the length of a call.
//
// A call that found its port's context keeps it alive until it returns:
// before it uses the context it publishes the context's address in a reader
// slot of its own, and CloseCom or a reopen that takes the context out of the
// port table waits until no reader slot holds it any more. Reader slots sit
// on cache lines of their own, so that calls on different ports, or from
// different threads, never write to memory they share.
//
// A call that an export makes on behalf of another export of the same port
// (SignDatawithHead reading the identity, BackupLog reading the log, or a
// driver calling back into the library) reuses the hold of the outer call,
// so that one export works on one context from its first driver call to its
// last, whatever closes and reopens happen beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/port_handle.h"

namespace velkor {

// Looks the port up and holds its context; empty when the port is not open.
class PortRef {
 public:
  explicit PortRef(std::uint8_t port);
  ~PortRef();
  PortRef(const PortRef&) = delete;
  PortRef& operator=(const PortRef&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  bool operator==(std::nullptr_t) const { return handle_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return handle_ != nullptr; }
  PortContext& operator*() const { return handle_->context; }
  PortContext* operator->() const { return &handle_->context; }

 private:
  PortHandle* handle_ = nullptr;
  bool owns_ = false;  // false when an outer call of this thread holds it
};

// True while the calling thread is inside a call that holds a context, that
// is, when a driver entry point calls back into the library.
bool ThreadHoldsAnyPort();

// Called after handle has been taken out of the port table (a sequentially
// consistent store): waits until no other thread's call holds it.
void WaitForOtherHolders(const PortHandle* handle);
// True when no call of any thread holds the handle.
bool NobodyHolds(const PortHandle* handle);

// Frees a handle that has left the port table: at once when no call holds
// it, otherwise when the last call that holds it returns. Handles that could
// not be freed either way are kept in a short list and freed later.
void RetireHandle(PortHandle* handle);
// Frees what RetireHandle had to keep. Called on open, close and detach.
void CollectRetiredHandles();

}  // namespace velkor
