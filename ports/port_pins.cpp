#include "ports/port_pins.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ports/library_lifecycle.h"
#include "ports/port_table.h"

namespace velkor {

// The platform's thread value holds each thread's own record too, for the
// hook that releases it when the thread ends.
#if !defined(_WIN32)
__thread ThreadRecord* ThisThread __attribute__((tls_model("initial-exec"))) = nullptr;
#endif
bool AsymmetricFences = false;

namespace {

// Threads that hold a record of their own at once; a thread beyond them
// borrows a free record for the length of each call.
constexpr std::size_t kThreadRecordCount = 256;
// Handles kept for a later free (see RetireHandle).
constexpr std::size_t kRetiredCapacity = 64;

ThreadRecord Records[kThreadRecordCount];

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

ThreadRecord* ClaimRecord() {
  for (ThreadRecord& record : Records) {
    bool expected = false;
    if (!record.owned.load(std::memory_order_relaxed) &&
        record.owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      return &record;
    }
  }
  return nullptr;
}

void SetThisThreadRecord(ThreadRecord* record, bool forLife) {
#if defined(_WIN32)
  (void)forLife;
  platform::SetThreadValue(record);
#else
  ThisThread = record;
  if (forLife || record == nullptr) platform::SetThreadValue(record);
#endif
}

// threadEnding: called from the thread-exit hook, where the platform has
// cleared the thread's value already.
void ReleaseRecord(ThreadRecord* record, bool threadEnding = false) {
  record->depth = 0;
  record->borrowed = false;
  record->loadingModule = false;
  if (!threadEnding) {
    SetThisThreadRecord(nullptr, true);
  } else {
#if !defined(_WIN32)
    ThisThread = nullptr;
#endif
  }
  record->owned.store(false, std::memory_order_release);
}

// The calling thread's record: its own for life, or borrowed for one call
// when every record has an owner.
ThreadRecord* CurrentRecord() {
  if (ThreadRecord* record = ThisThreadRecord()) return record;
  ThreadRecord* record = ClaimRecord();
  bool borrowed = record == nullptr;
  for (unsigned round = 0; record == nullptr;) {
    Backoff(round);
    record = ClaimRecord();
  }
  record->borrowed = borrowed;
  SetThisThreadRecord(record, !borrowed);
  return record;
}

ThreadRecord* RecordIfAny() { return ThisThreadRecord(); }

// The closer's half, after its store that took a handle out of the index:
// where callers publish with a plain store, every thread fences now.
// Otherwise the callers' exchanges and the closer's sequentially consistent
// store and loads order themselves.
void CloserFence() {
  if (AsymmetricFences) platform::ProcessWideBarrier();
}

bool HeldIn(const ThreadRecord& record, const PortHandle* handle) {
  for (const std::atomic<PortHandle*>& hazard : record.hazard) {
    if (hazard.load(std::memory_order_seq_cst) == handle) return true;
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

PortRef::Hold PortRef::HoldOther(std::uint8_t port) {
  ThreadRecord* record = CurrentRecord();
  const std::size_t depth = record->depth;
  for (std::size_t k = depth; k-- > 0;) {
    if (record->heldPort[k] != port) continue;
    // A call made on behalf of an outer call of this thread: the outer hold
    // keeps the context; once a close began, the port counts as closed.
    PortHandle* outer = record->hazard[k].load(std::memory_order_relaxed);
    if (outer->closing.load(std::memory_order_acquire)) outer = nullptr;
    return Hold{nullptr, outer};
  }
  if (depth < kMaxNesting) {
    std::atomic<PortHandle*>& hazard = record->hazard[depth];
    std::atomic<PortHandle*>& first = FirstHandleOf[port];
    for (;;) {
      PortHandle* found = first.load(std::memory_order_acquire);
      if (found == nullptr) break;
      PublishHazard(hazard, found);
      if (first.load(std::memory_order_seq_cst) == found) {
        record->heldPort[depth] = port;
        record->depth = depth + 1;
        return Hold{record, found};
      }
      hazard.store(nullptr, std::memory_order_relaxed);
    }
  }
  if (depth == 0 && record->borrowed) ReleaseRecord(record);
  return Hold{nullptr, nullptr};
}

// The hold at depth has been dropped: free a handle that left the table
// meanwhile, and give back a borrowed record.
void PortRef::Released(ThreadRecord* record, PortHandle* handle, bool retired,
                       std::size_t depth) {
  // The closer scans under PortLock as well: whichever of the two scans
  // comes second sees the other's side, so one of them frees the handle,
  // or it stays listed for CollectRetiredHandles.
  if (retired) FreeIfUnheld(handle);
  if (depth == 0 && record->borrowed) ReleaseRecord(record);
}

void InitialisePortHolds() { AsymmetricFences = platform::ProcessWideBarrierAvailable(); }

bool ThreadHoldsAnyPort() {
  const ThreadRecord* record = RecordIfAny();
  return record != nullptr && record->depth != 0;
}

bool EnterModuleLoading() {
  ThreadRecord* record = CurrentRecord();
  if (record->loadingModule) return false;
  record->loadingModule = true;
  return true;
}

void LeaveModuleLoading() {
  ThreadRecord* record = CurrentRecord();
  record->loadingModule = false;
  if (record->depth == 0 && record->borrowed) ReleaseRecord(record);
}

void OnThreadExit(void* value) {
  auto* record = static_cast<ThreadRecord*>(value);
  if (record >= Records && record < Records + kThreadRecordCount) ReleaseRecord(record, true);
}

void ForgetOtherThreads() {
  const ThreadRecord* mine = RecordIfAny();
  for (ThreadRecord& record : Records) {
    if (&record == mine) continue;
    for (std::atomic<PortHandle*>& hazard : record.hazard) {
      hazard.store(nullptr, std::memory_order_relaxed);
    }
    record.depth = 0;
    record.borrowed = false;
    record.loadingModule = false;
    record.owned.store(false, std::memory_order_relaxed);
  }
}

bool NobodyHolds(const PortHandle* handle) {
  CloserFence();
  for (const ThreadRecord& record : Records) {
    if (HeldIn(record, handle)) return false;
  }
  return true;
}

void WaitForOtherHolders(const PortHandle* handle) {
  CloserFence();
  const ThreadRecord* mine = RecordIfAny();
  unsigned round = 0;
  for (const ThreadRecord& record : Records) {
    if (&record == mine) continue;
    while (HeldIn(record, handle)) Backoff(round);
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
