#include "ports/port_table.h"

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/driver_registry.h"
#include "ports/library_lifecycle.h"
#include "ports/port_holds.h"

namespace velkor {

PortEntry PortTable[kPortEntryCount];

namespace {

// What a port's change marker names while a close waits for the last call
// holding the port's context: no thread, so that every open of the port waits
// (or is refused) until that call has closed the device.
constexpr std::uintptr_t kDeferredClose = ~std::uintptr_t{0};

struct LockHolder {
  explicit LockHolder(platform::Lock& lock) : lock_(lock) { platform::EnterLock(lock_); }
  ~LockHolder() { platform::LeaveLock(lock_); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  platform::Lock& lock_;
};

// Called under PortLock.
PortEntry* FindRegisteredEntry(std::uint8_t port) {
  for (PortEntry& entry : PortTable) {
    if (entry.handle != nullptr && entry.port == port) return &entry;
  }
  return nullptr;
}

// Called under PortLock: the entry a new registration of the port takes, the
// first one that is free or already holds the port.
PortEntry* EntryForRegistration(std::uint8_t port) {
  for (PortEntry& entry : PortTable) {
    if (entry.handle == nullptr || entry.port == port) return &entry;
  }
  return nullptr;
}

// Called under PortLock and the port's slot lock once an entry of the port
// changed: calls find the first entry registered for the port.
void IndexPort(PortSlot& slot, std::uint8_t port) {
  PortEntry* first = FindRegisteredEntry(port);
  slot.first = first != nullptr ? first->handle : nullptr;
}

std::uint8_t OpenPort(std::uint8_t port) {
  PortHandle* handle = nullptr;
  std::uint32_t loaded = LoadDriverModule(port, &handle);
  if (loaded != kModuleLoaded || handle == nullptr) return VK_OPEN_FAILED;
  handle->context.device_slot = port % 10;
  handle->port = port;

  // No lock is held while the driver opens the device: a slow device holds
  // up only its own caller, and a driver may open or close ports itself.
  std::uint32_t mode = 2;  // the driver's business; never read back
  std::uint8_t opened =
      CallDriver(handle->context, &DriverEntryTable::InitCommA, FirstDevice{}, &mode);
  if (opened != VK_OK) {
    DestroyHandle(handle);
    return opened;
  }

  PortHandle* replaced = nullptr;
  bool freeReplaced = false;
  PortEntry* entry;
  {
    LockHolder hold(PortLock);
    entry = EntryForRegistration(port);
    if (entry != nullptr) {
      PortSlot& slot = PortSlots[port];
      replaced = entry->handle;
      entry->port = port;
      entry->handle = handle;
      platform::EnterLock(slot.lock);
      ListHandle(slot, handle);
      if (replaced != nullptr) {
        // Reopening a port that was registered here replaces its old context
        // without closing the device; the last call holding it frees it.
        replaced->state = HandleState::kReplaced;
        freeReplaced = replaced->holds == 0;
        if (freeReplaced) UnlistHandle(slot, replaced);
      }
      IndexPort(slot, port);
      platform::LeaveLock(slot.lock);
    }
  }
  if (entry == nullptr) {
    // No room to register: close the device again rather than leak it.
    CallDriver(handle->context, &DriverEntryTable::closecom);
    DestroyHandle(handle);
    return VK_OPEN_FAILED;
  }
  if (freeReplaced) DestroyHandle(replaced);
  return VK_OK;
}

std::uint8_t ClosePort(std::uint8_t port, const PortChange& change) {
  CallRecord hold;
  PortSlot& slot = PortSlots[port];
  {
    LockHolder lock(PortLock);
    PortEntry* entry = FindRegisteredEntry(port);
    if (entry == nullptr) return VK_CLOSE_NOT_OPEN;
    PortHandle* handle = entry->handle;
    entry->handle = nullptr;
    entry->port = 0;
    platform::EnterLock(slot.lock);
    handle->state = HandleState::kClosing;
    IndexPort(slot, port);
    if (OtherHolds(handle) != 0 && !change.MayWait()) {
      // Waiting here could close a ring of waits (two drivers closing each
      // other's ports from inside calls): the last call holding the context
      // closes the device as it returns, and the port's next open waits
      // for that.
      handle->closeDeferred = true;
      slot.changer = kDeferredClose;
      ++slot.changeDepth;
      platform::LeaveLock(slot.lock);
      return VK_CLOSED;
    }
    HoldForClose(handle, hold);
    platform::LeaveLock(slot.lock);
  }
  // Calls that found the context before finish first, whichever thread
  // makes them; then the device is closed, and nothing reaches it after.
  platform::EnterLock(slot.lock);
  while (OtherHolds(hold.handle) != 0) {
    hold.handle->closeWaiting = true;
    platform::WaitCondition(slot.changed, slot.lock);
  }
  hold.handle->closeWaiting = false;
  platform::LeaveLock(slot.lock);
  std::uint8_t closed = CloseDevice(hold.handle);
  ReleaseCloseHold(hold);
  return closed == 0 ? VK_CLOSED : VK_CLOSE_DRIVER_FAILED;
}

}  // namespace

std::uint8_t InitComPort(std::uint8_t port) {
  PortChange change(port);
  if (change.Refused()) return VK_OPEN_FAILED;
  return OpenPort(port);
}

std::uint8_t CloseCom(std::uint8_t port) {
  PortChange change(port);
  if (change.Refused()) return VK_CLOSE_NOT_OPEN;
  return ClosePort(port, change);
}

}  // namespace velkor
