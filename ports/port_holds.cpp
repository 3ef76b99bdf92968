#include "ports/port_holds.h"

#include <new>

#include "ports/driver_call.h"
#include "ports/library_lifecycle.h"

namespace velkor {

PortSlot PortSlots[256];

namespace {

CallRecord* Chain() { return static_cast<CallRecord*>(platform::GetThreadValue()); }
void SetChain(CallRecord* record) { platform::SetThreadValue(record); }

// The holds of the calling thread's chain on handle.
std::uint32_t OwnHolds(const PortHandle* handle) {
  std::uint32_t own = 0;
  for (const CallRecord* record = Chain(); record != nullptr; record = record->outer) {
    if (record->handle == handle) ++own;
  }
  return own;
}

void EndPortChange(std::uint8_t port) {
  PortSlot& slot = PortSlots[port];
  platform::EnterLock(slot.lock);
  if (--slot.changeDepth == 0) {
    slot.changer = 0;
    platform::WakeAll(slot.changed);
  }
  platform::LeaveLock(slot.lock);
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

std::uint8_t CloseDevice(PortHandle* handle) {
  std::uint8_t closed = CallDriver(handle->context, &DriverEntryTable::closecom);
  handle->deviceClosed.store(true, std::memory_order_relaxed);
  return closed;
}

void ReleaseHold(PortHandle* handle) {
  PortSlot& slot = PortSlots[handle->port];
  platform::EnterLock(slot.lock);
  const bool last = --handle->holds == 0 && handle->state != HandleState::kRegistered;
  if (handle->closeWaiting) platform::WakeAll(slot.changed);
  if (last) UnlistHandle(slot, handle);
  platform::LeaveLock(slot.lock);
  if (!last) return;
  if (handle->closeDeferred) {
    CloseDevice(handle);
    // The port's close is over: opens of it may go on.
    platform::EnterLock(slot.lock);
    if (--slot.changeDepth == 0) {
      slot.changer = 0;
      platform::WakeAll(slot.changed);
    }
    platform::LeaveLock(slot.lock);
  }
  DestroyHandle(handle);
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
  platform::EnterLock(slot.lock);
  // A call nested in one that holds the port works on that call's context,
  // also once a reopen has replaced it; not once its close has begun.
  PortHandle* handle = outer != nullptr ? outer : slot.first;
  if (handle != nullptr && handle->state != HandleState::kClosing) {
    ++handle->holds;
    record_.handle = handle;
  }
  platform::LeaveLock(slot.lock);
  if (record_.handle == nullptr) return;
  record_.outer = chain;
  SetChain(&record_);
}

PortChange::PortChange(std::uint8_t port) {
  record_.port = port;
  record_.changesPort = true;
  record_.outer = Chain();
  const std::uintptr_t me = platform::CurrentThreadId();
  PortSlot& slot = PortSlots[port];
  platform::EnterLock(slot.lock);
  while (slot.changer != 0 && slot.changer != me) {
    if (!MayWait()) {
      platform::LeaveLock(slot.lock);
      refused_ = true;
      return;
    }
    platform::WaitCondition(slot.changed, slot.lock);
  }
  slot.changer = me;
  ++slot.changeDepth;
  platform::LeaveLock(slot.lock);
  SetChain(&record_);
}

PortChange::~PortChange() {
  if (refused_) return;
  SetChain(record_.outer);
  EndPortChange(record_.port);
}

void HoldForClose(PortHandle* handle, CallRecord& record) {
  ++handle->holds;
  record.handle = handle;
  record.port = handle->port;
  record.outer = Chain();
  SetChain(&record);
}

void ReleaseCloseHold(CallRecord& record) {
  SetChain(record.outer);
  ReleaseHold(record.handle);
}

std::uint32_t OtherHolds(const PortHandle* handle) { return handle->holds - OwnHolds(handle); }

bool WaitForRowCalls(std::uint8_t row, std::uint32_t milliseconds) {
  for (unsigned port = row * 10u; port < row * 10u + 10u && port < 256; ++port) {
    PortSlot& slot = PortSlots[port];
    platform::EnterLock(slot.lock);
    for (PortHandle* handle = slot.handles; handle != nullptr;) {
      if (OtherHolds(handle) == 0) {
        handle = handle->next;
        continue;
      }
      handle->closeWaiting = true;
      // The list may change while the lock is released: look again from
      // its start once woken.
      if (!platform::WaitConditionFor(slot.changed, slot.lock, milliseconds)) {
        platform::LeaveLock(slot.lock);
        return false;
      }
      handle = slot.handles;
    }
    platform::LeaveLock(slot.lock);
  }
  return true;
}

void OnThreadExit(void* chain) {
  // The records stand on the ending thread's stack, which is still there.
  for (auto* record = static_cast<CallRecord*>(chain); record != nullptr;) {
    CallRecord* outer = record->outer;
    SetChain(outer);
    if (record->handle != nullptr) ReleaseHold(record->handle);
    if (record->changesPort) EndPortChange(record->port);
    record = outer;
  }
  SetChain(nullptr);
}

// Lock order: ModuleLock, PortLock, PoolLock, the slots.
void BeforeFork() {
  platform::EnterLock(ModuleLock);
  platform::EnterLock(PortLock);
  platform::EnterLock(PoolLock);
  for (PortSlot& slot : PortSlots) platform::EnterLock(slot.lock);
}

void AfterForkInParent() {
  for (PortSlot& slot : PortSlots) platform::LeaveLock(slot.lock);
  platform::LeaveLock(PoolLock);
  platform::LeaveLock(PortLock);
  platform::LeaveLock(ModuleLock);
}

void AfterForkInChild() {
  // Only the forking thread goes on: what the others held or were changing
  // is let go, and handles that nobody holds any more are freed (a close
  // left to a vanished call is the parent's to make).
  const std::uintptr_t me = platform::CurrentThreadId();
  for (PortSlot& slot : PortSlots) {
    if (slot.changer != me) {
      slot.changer = 0;
      slot.changeDepth = 0;
    }
    for (PortHandle* handle = slot.handles; handle != nullptr;) {
      PortHandle* next = handle->next;
      handle->holds = OwnHolds(handle);
      handle->closeWaiting = false;
      if (handle->holds == 0 && handle->state != HandleState::kRegistered) {
        UnlistHandle(slot, handle);
        DestroyHandle(handle);
      }
      handle = next;
    }
  }
  AfterForkInParent();
}

}  // namespace velkor
