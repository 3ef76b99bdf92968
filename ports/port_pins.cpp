#include "ports/port_pins.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ports/library_lifecycle.h"
#include "ports/port_table.h"

namespace velkor {
namespace {

// Calls in flight at once, all threads together; a call beyond them waits
// for a slot to come free.
constexpr std::size_t kReaderSlotCount = 256;
// Holds of one thread at once: a driver that calls back into the library
// on other ports nests them. Beyond this a call answers "port not open".
constexpr std::size_t kMaxNesting = 16;
// Handles kept for a later free (see RetireHandle).
constexpr std::size_t kRetiredCapacity = 64;

struct alignas(64) ReaderSlot {
  std::atomic<PortHandle*> handle{nullptr};
};
ReaderSlot ReaderSlots[kReaderSlotCount];

struct Hold {
  PortHandle* handle;
  std::atomic<PortHandle*>* slot;
  std::uint8_t port;
};

// Per thread, trivially destructible: a thread that ends holds nothing, as
// every hold ends with the call that took it.
struct ThreadHolds {
  std::size_t depth;
  std::size_t home;  // 1 + the reader slot this thread tries first; 0: none yet
  Hold held[kMaxNesting];
};
thread_local ThreadHolds Holds;

std::atomic<std::size_t> NextHome{0};

PortHandle* Retired[kRetiredCapacity];

// Waits a little longer each round: a spin first, then the scheduler, then
// sleep, for a call that may take seconds in its driver.
void Backoff(unsigned& round) {
  ++round;
  if (round < 64) return;
  if (round < 1024) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::atomic<PortHandle*>* ClaimReaderSlot(ThreadHolds& holds, PortHandle* handle) {
  if (holds.home == 0) {
    holds.home = NextHome.fetch_add(1, std::memory_order_relaxed) % kReaderSlotCount + 1;
  }
  std::size_t index = holds.home - 1;
  unsigned round = 0;
  for (std::size_t tried = 0;; ++tried) {
    std::atomic<PortHandle*>& slot = ReaderSlots[index].handle;
    PortHandle* expected = nullptr;
    // The exchange is a full fence: the handle is visible to every closer
    // before this thread looks at the port table again.
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(expected, handle, std::memory_order_seq_cst)) {
      return &slot;
    }
    index = (index + 1) % kReaderSlotCount;
    if (tried >= kReaderSlotCount) Backoff(round);
  }
}

bool HeldByThisThread(const ThreadHolds& holds, const std::atomic<PortHandle*>* slot) {
  for (std::size_t k = 0; k < holds.depth; ++k) {
    if (holds.held[k].slot == slot) return true;
  }
  return false;
}

// Frees handle if no call holds it and it is still on the retired list (so
// that exactly one caller frees it). Takes PortLock.
void FreeIfUnheld(PortHandle* handle) {
  bool free = false;
  platform::EnterLock(PortLock);
  for (PortHandle*& kept : Retired) {
    if (kept == handle && NobodyHolds(handle)) {
      kept = nullptr;
      free = true;
      break;
    }
  }
  platform::LeaveLock(PortLock);
  if (free) DeletePortHandle(handle);
}

}  // namespace

PortRef::PortRef(std::uint8_t port) {
  ThreadHolds& holds = Holds;
  for (std::size_t k = holds.depth; k-- > 0;) {
    const Hold& outer = holds.held[k];
    if (outer.port != port) continue;
    // A call made on behalf of an outer call of this thread: the outer hold
    // keeps the context; once a close began, the port counts as closed.
    if (!outer.handle->closing.load(std::memory_order_acquire)) handle_ = outer.handle;
    return;
  }
  if (holds.depth == kMaxNesting) return;

  for (;;) {
    PortEntry* entry = nullptr;
    PortHandle* found = FindRegisteredHandle(port, &entry);
    if (found == nullptr) return;
    std::atomic<PortHandle*>* slot = ClaimReaderSlot(holds, found);
    // Still registered after the hold became visible: no close can free it
    // now. Otherwise it may be gone already; look again.
    if (entry->handle.load(std::memory_order_seq_cst) == found && found->port == port) {
      holds.held[holds.depth++] = Hold{found, slot, port};
      handle_ = found;
      owns_ = true;
      return;
    }
    slot->store(nullptr, std::memory_order_release);
  }
}

PortRef::~PortRef() {
  if (!owns_) return;
  ThreadHolds& holds = Holds;
  const Hold& mine = holds.held[--holds.depth];
  if (handle_->retired.load(std::memory_order_acquire)) {
    mine.slot->store(nullptr, std::memory_order_seq_cst);
    FreeIfUnheld(handle_);
    return;
  }
  mine.slot->store(nullptr, std::memory_order_release);
}

bool ThreadHoldsAnyPort() { return Holds.depth != 0; }

bool NobodyHolds(const PortHandle* handle) {
  for (const ReaderSlot& slot : ReaderSlots) {
    if (slot.handle.load(std::memory_order_seq_cst) == handle) return false;
  }
  return true;
}

void WaitForOtherHolders(const PortHandle* handle) {
  const ThreadHolds& holds = Holds;
  unsigned round = 0;
  for (ReaderSlot& slot : ReaderSlots) {
    while (slot.handle.load(std::memory_order_seq_cst) == handle &&
           !HeldByThisThread(holds, &slot.handle)) {
      Backoff(round);
    }
  }
}

void RetireHandle(PortHandle* handle) {
  bool kept = false;
  platform::EnterLock(PortLock);
  for (PortHandle*& place : Retired) {
    if (place == nullptr) {
      place = handle;
      kept = true;
      break;
    }
  }
  platform::LeaveLock(PortLock);
  // With the list full the handle is left to the process: a few bytes lost
  // rather than a context freed under a running call.
  if (!kept) return;
  handle->retired.store(true, std::memory_order_seq_cst);
  FreeIfUnheld(handle);
}

void CollectRetiredHandles() {
  PortHandle* unheld[kRetiredCapacity];
  std::size_t count = 0;
  platform::EnterLock(PortLock);
  for (PortHandle*& kept : Retired) {
    if (kept != nullptr && NobodyHolds(kept)) {
      unheld[count++] = kept;
      kept = nullptr;
    }
  }
  platform::LeaveLock(PortLock);
  for (std::size_t i = 0; i < count; ++i) DeletePortHandle(unheld[i]);
}

}  // namespace velkor
