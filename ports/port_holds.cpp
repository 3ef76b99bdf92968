#include "ports/port_holds.h"

#include <new>

#include "platform/platform.h"
#include "ports/library_lifecycle.h"
#include "ports/port_table.h"

namespace velkor {

PortSlot PortSlots[256];

namespace {

CallRecord* Chain() { return static_cast<CallRecord*>(platform::GetThreadValue()); }
void SetChain(CallRecord* record) { platform::SetThreadValue(record); }

void Link(CallRecord& record) {
  record.outer = Chain();
  SetChain(&record);
}
// Records leave their chain in the reverse order of linking: each lives in
// the scope of the call that linked it.
void Unlink(CallRecord& record) { SetChain(record.outer); }

// A wait of round "round": the scheduler first, then sleeps, for a call that
// may take seconds in its driver.
void Pause(unsigned& round) {
  ++round;
  platform::Sleep(round < 64 ? 0 : 1);
}

// Every handle registered and not yet freed; guarded by PortLock.
PortHandle* Alive = nullptr;

// Takes a handle out of Alive, if it is there; under PortLock.
void UnlinkAlive(PortHandle* handle) {
  if (handle->previousAlive != nullptr) handle->previousAlive->nextAlive = handle->nextAlive;
  if (handle->nextAlive != nullptr) handle->nextAlive->previousAlive = handle->previousAlive;
  if (Alive == handle) Alive = handle->nextAlive;
}

}  // namespace

PortHandle* NewPortHandle(const DriverEntryTable& entries) {
  void* memory = platform::AllocateMemory(sizeof(PortHandle));
  if (memory == nullptr) return nullptr;
  auto* handle = new (memory) PortHandle;
  handle->context = entries;
  return handle;
}

void DestroyHandle(PortHandle* handle) {
  handle->~PortHandle();
  platform::FreeMemory(handle);
}

void FreeHandle(PortHandle* handle) {
  platform::EnterLock(PortLock);
  UnlinkAlive(handle);
  platform::LeaveLock(PortLock);
  DestroyHandle(handle);
}

namespace {

// Holds the handle if it is still open to calls; under its slot lock.
PortHandle* HoldIfOpen(PortHandle* handle) {
  if (handle == nullptr || handle->closing) return nullptr;
  ++handle->holds;
  return handle;
}

std::uint32_t OwnHolds(const PortHandle* handle) {
  std::uint32_t own = 0;
  for (const CallRecord* record = Chain(); record != nullptr; record = record->outer) {
    if (record->handle == handle) ++own;
  }
  return own;
}

bool InsideDriverCall() { return Chain() != nullptr; }

void EndPortChange(std::uint8_t port) {
  PortSlot& slot = PortSlots[port];
  LockSlot(slot);
  if (--slot.changeDepth == 0) slot.changer = 0;
  UnlockSlot(slot);
}

}  // namespace

void WaitForSlot(PortSlot& slot) {
  for (unsigned spins = 0;;) {
    // Held for a few instructions only; a holder that was preempted gets
    // the processor back sooner when we give ours up.
    if (!slot.locked.load(std::memory_order_relaxed) &&
        !slot.locked.exchange(true, std::memory_order_acquire)) {
      return;
    }
    if (++spins % 64 == 0) platform::Sleep(0);
  }
}

void PortRef::HoldNested(CallRecord* chain) {
  PortHandle* outer = nullptr;
  for (CallRecord* record = chain; record != nullptr; record = record->outer) {
    if (record->handle != nullptr && record->handle->port == record_.port) {
      outer = record->handle;
      break;
    }
  }
  PortSlot& slot = PortSlots[record_.port];
  LockSlot(slot);
  // A call nested in one that holds the port works on that call's context.
  record_.handle = HoldIfOpen(outer != nullptr ? outer : slot.first);
  UnlockSlot(slot);
  if (record_.handle == nullptr) return;
  record_.outer = chain;
  SetChain(&record_);
}

PortChange::PortChange(std::uint8_t port) {
  record_.port = port;
  record_.changesPort = true;
  const std::uintptr_t me = platform::CurrentThreadId();
  PortSlot& slot = PortSlots[port];
  for (unsigned round = 0;; Pause(round)) {
    LockSlot(slot);
    if (slot.changer == 0 || slot.changer == me) {
      slot.changer = me;
      ++slot.changeDepth;
      UnlockSlot(slot);
      break;
    }
    UnlockSlot(slot);
    if (InsideDriverCall()) {
      refused_ = true;
      return;
    }
  }
  Link(record_);
}

PortChange::~PortChange() {
  if (refused_) return;
  Unlink(record_);
  EndPortChange(record_.port);
}

ModuleLoading::ModuleLoading() {
  for (const CallRecord* record = Chain(); record != nullptr; record = record->outer) {
    if (record->loadingModule) {
      refused_ = true;
      return;
    }
  }
  record_.loadingModule = true;
  Link(record_);
}

ModuleLoading::~ModuleLoading() {
  if (!refused_) Unlink(record_);
}

void RegisterAlive(PortHandle* handle) {
  handle->previousAlive = nullptr;
  handle->nextAlive = Alive;
  if (Alive != nullptr) Alive->previousAlive = handle;
  Alive = handle;
}

void HoldForClose(PortHandle* handle, CallRecord& record) {
  ++handle->holds;
  record.handle = handle;
  record.port = handle->port;
  Link(record);
}

void ReleaseCloseHold(CallRecord& record) {
  Unlink(record);
  ReleaseHold(record.handle);
}

void WaitForOtherHolders(const PortHandle* handle) {
  const std::uint32_t own = OwnHolds(handle);
  PortSlot& slot = PortSlots[handle->port];
  for (unsigned round = 0;; Pause(round)) {
    LockSlot(slot);
    const std::uint32_t holds = handle->holds;
    UnlockSlot(slot);
    if (holds <= own) return;
  }
}

void OnThreadExit(void* chain) {
  // The records stand on the ending thread's stack, which is still there.
  for (auto* record = static_cast<CallRecord*>(chain); record != nullptr;) {
    CallRecord* outer = record->outer;
    if (record->handle != nullptr) ReleaseHold(record->handle);
    if (record->changesPort) EndPortChange(record->port);
    record = outer;
  }
  SetChain(nullptr);
}

// Lock order: ModuleLock, PortLock, the slots; PoolLock is never held with
// another lock.
void BeforeFork() {
  platform::EnterLock(ModuleLock);
  platform::EnterLock(PortLock);
  platform::EnterLock(PoolLock);
  for (PortSlot& slot : PortSlots) LockSlot(slot);
}

void AfterForkInParent() {
  for (PortSlot& slot : PortSlots) UnlockSlot(slot);
  platform::LeaveLock(PoolLock);
  platform::LeaveLock(PortLock);
  platform::LeaveLock(ModuleLock);
}

void AfterForkInChild() {
  // Only the forking thread goes on: what the others held or were changing
  // is let go, and handles that nobody holds any more are freed.
  const std::uintptr_t me = platform::CurrentThreadId();
  for (PortSlot& slot : PortSlots) {
    if (slot.changer != me) {
      slot.changer = 0;
      slot.changeDepth = 0;
    }
  }
  for (PortHandle* handle = Alive; handle != nullptr;) {
    PortHandle* next = handle->nextAlive;
    handle->holds = OwnHolds(handle);
    if (handle->holds == 0 && !handle->registered) {
      UnlinkAlive(handle);
      DestroyHandle(handle);
    }
    handle = next;
  }
  AfterForkInParent();
}

}  // namespace velkor
