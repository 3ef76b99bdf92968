// Holding a port's context for the length of a call.
//
// A call that found its port's context keeps it alive until it returns:
// before it uses the context it publishes the context's address (a hazard)
// in a record of its own thread, and CloseCom or a reopen that takes the
// context out of the port table waits until no thread's record holds it any
// more. Each thread's record sits on cache lines of its own, so that calls on
// different ports, or from different threads, never write to memory they
// share. Where the system can make every thread of the process pass a memory
// barrier (natively: membarrier), the closer does that and the caller's
// side is a plain store; elsewhere the caller fences.
//
// A call that an export makes on behalf of another export of the same port
// (SignDatawithHead reading the identity, BackupLog reading the log, or a
// driver calling back into the library) reuses the hold of the outer call,
// so that one export works on one context from its first driver call to its
// last, whatever closes and reopens happen beside it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ports/port_handle.h"
#include "ports/port_table.h"

namespace velkor {

// Holds of one thread at once: a driver that calls back into the library
// on other ports nests them. Beyond this a call answers "port not open".
constexpr std::size_t kMaxNesting = 8;

// One thread's holds. Other threads only read the hazards, and only when
// they close or reopen a port; everything else belongs to the owner.
struct alignas(128) ThreadRecord {
  std::atomic<PortHandle*> hazard[kMaxNesting];
  std::size_t depth;
  std::uint8_t heldPort[kMaxNesting];
  std::atomic<bool> owned;
  bool borrowed;  // released when the call that borrowed it returns
  bool loadingModule;
};

// The calling thread's record, null until its first call. Natively it sits
// in the thread's static block, one load away; on Windows it is the
// platform's thread value (the compiler's own thread variables there are
// emulated, and may be gone when the library hears that a thread ends).
#if defined(_WIN32)
inline ThreadRecord* ThisThreadRecord() {
  return static_cast<ThreadRecord*>(platform::GetThreadValue());
}
#else
extern __thread ThreadRecord* ThisThread __attribute__((tls_model("initial-exec")));
inline ThreadRecord* ThisThreadRecord() { return ThisThread; }
#endif

// Whether closers make every thread fence (decided at process attach), so
// that a caller's hazard store needs no fence of its own.
extern bool AsymmetricFences;

// Makes a hold visible to every closer before the caller looks at the port
// index again: a plain store where closers fence for everyone, otherwise an
// exchange, which is a full fence.
inline void PublishHazard(std::atomic<PortHandle*>& hazard, PortHandle* handle) {
  if (AsymmetricFences) {
    hazard.store(handle, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    hazard.exchange(handle, std::memory_order_seq_cst);
  }
}

// Looks the port up and holds its context; empty when the port is not open.
class PortRef {
 public:
  // The common case inline: a thread with a record and no hold yet, on an
  // open port that nobody is closing.
  explicit PortRef(std::uint8_t port) {
    ThreadRecord* record = ThisThreadRecord();
    if (record == nullptr || record->depth != 0 || !HoldFirst(record, port)) {
      Hold other = HoldOther(port);
      record_ = other.record;
      handle_ = other.handle;
    }
  }
  ~PortRef() {
    if (record_ == nullptr) return;
    const std::size_t depth = --record_->depth;
    // Read before the hold ends: afterwards the handle may be freed.
    const bool retired = handle_->retired.load(std::memory_order_acquire);
    record_->hazard[depth].store(nullptr, std::memory_order_release);
    if (retired || (depth == 0 && record_->borrowed)) Released(record_, handle_, retired, depth);
  }
  PortRef(const PortRef&) = delete;
  PortRef& operator=(const PortRef&) = delete;

  bool operator==(std::nullptr_t) const { return handle_ == nullptr; }
  PortContext& operator*() const { return handle_->context; }

 private:
  struct Hold {
    ThreadRecord* record;  // set when the hold is this ref's own
    PortHandle* handle;
  };

  bool HoldFirst(ThreadRecord* record, std::uint8_t port) {
    std::atomic<PortHandle*>& first = FirstHandleOf[port];
    PortHandle* found = first.load(std::memory_order_acquire);
    if (found == nullptr) return false;
    PublishHazard(record->hazard[0], found);
    // Still registered after the hold became visible: no close can free it
    // now. Otherwise it may be gone already; the slow path looks again.
    if (first.load(std::memory_order_seq_cst) != found) {
      record->hazard[0].store(nullptr, std::memory_order_relaxed);
      return false;
    }
    record->heldPort[0] = port;
    record->depth = 1;
    record_ = record;
    handle_ = found;
    return true;
  }
  static Hold HoldOther(std::uint8_t port);
  static void Released(ThreadRecord* record, PortHandle* handle, bool retired, std::size_t depth);

  ThreadRecord* record_;  // set when this ref took a hold of its own
  PortHandle* handle_;
};

// True while the calling thread is inside a call that holds a context, that
// is, when a driver entry point calls back into the library.
bool ThreadHoldsAnyPort();

// Marks the calling thread as loading a driver module; false when it already
// is (a module's start-up code opening a port).
bool EnterModuleLoading();
void LeaveModuleLoading();

// Chooses how readers and closers fence; called at process attach.
void InitialisePortHolds();

// In the child of a fork: the records of the threads that did not come
// along hold nothing any more (a close would otherwise wait for them).
void ForgetOtherThreads();

// Releases the record of a thread that ends (the platform's thread hook).
void OnThreadExit(void* record);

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
