#include "ports/port_table.h"

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/driver_registry.h"
#include "ports/library_lifecycle.h"
#include "ports/port_holds.h"

namespace velkor {

PortEntry PortTable[kPortEntryCount];

namespace {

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

// Called under the slot lock: the handle is out of the table; true when no
// call holds it, so that the caller frees it.
bool Unregister(PortHandle* handle) {
  handle->registered = false;
  handle->closing = true;
  return handle->holds == 0;
}

std::uint8_t OpenPort(std::uint8_t port) {
  PortHandle* handle = nullptr;
  std::uint32_t loaded;
  {
    // A driver module whose start-up code opens a port is refused rather
    // than left to deadlock on ModuleLock.
    ModuleLoading loading;
    if (loading.Refused()) return VK_OPEN_FAILED;
    LockHolder hold(ModuleLock);
    loaded = LoadDriverModule(port, &handle);
  }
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
      handle->registered = true;
      RegisterAlive(handle);
      LockSlot(slot);
      if (replaced != nullptr) freeReplaced = Unregister(replaced);
      IndexPort(slot, port);
      UnlockSlot(slot);
    }
  }
  if (entry == nullptr) {
    // No room to register: close the device again rather than leak it.
    CallDriver(handle->context, &DriverEntryTable::closecom);
    DestroyHandle(handle);
    return VK_OPEN_FAILED;
  }
  // Reopening a port that was registered here replaces its old context
  // without closing the device; the last call holding it frees it.
  if (freeReplaced) FreeHandle(replaced);
  return VK_OK;
}

std::uint8_t ClosePort(std::uint8_t port) {
  CallRecord hold;
  {
    LockHolder lock(PortLock);
    PortEntry* entry = FindRegisteredEntry(port);
    if (entry == nullptr) return VK_CLOSE_NOT_OPEN;
    PortHandle* handle = entry->handle;
    entry->handle = nullptr;
    entry->port = 0;
    PortSlot& slot = PortSlots[port];
    LockSlot(slot);
    Unregister(handle);
    HoldForClose(handle, hold);
    IndexPort(slot, port);
    UnlockSlot(slot);
  }
  // Calls that found the context before finish first, whichever thread
  // makes them; then the device is closed, and nothing reaches it after.
  WaitForOtherHolders(hold.handle);
  std::uint8_t closed = CallDriver(hold.handle->context, &DriverEntryTable::closecom);
  hold.handle->deviceClosed.store(true, std::memory_order_relaxed);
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
  return ClosePort(port);
}

}  // namespace velkor
