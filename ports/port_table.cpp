#include "ports/port_pins.h"
#include "ports/port_table.h"

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/driver_registry.h"
#include "ports/library_lifecycle.h"

namespace velkor {

PortEntry PortTable[kPortEntryCount];
std::atomic<PortHandle*> FirstHandleOf[256];

namespace {

struct LockHolder {
  explicit LockHolder(platform::Lock& lock) : lock_(lock) { platform::EnterLock(lock_); }
  ~LockHolder() { platform::LeaveLock(lock_); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  platform::Lock& lock_;
};

// Called under PortLock after an entry of the port changed. The store is
// sequentially consistent: a handle that leaves the index this way is then
// safe to wait for (see port_pins.h).
void IndexPort(std::uint8_t port) {
  PortEntry* first = FindRegisteredEntry(port);
  FirstHandleOf[port].store(first != nullptr ? first->handle : nullptr, std::memory_order_seq_cst);
}

// Called under PortLock: the entry a new registration of the port takes, the
// first one that is free or already holds the port.
PortEntry* EntryForRegistration(std::uint8_t port) {
  for (PortEntry& entry : PortTable) {
    if (entry.handle == nullptr || entry.port == port) return &entry;
  }
  return nullptr;
}

// A handle that has just left the table: calls that found it before finish
// first, so that closecom (when closeDevice) is the last call the device gets
// through it and nothing runs on it once it is freed. A thread that is itself
// inside a driver call (a driver calling back into the library) does not
// wait, since the call it would wait for may be its own or may wait for it;
// the handle is then freed when the last call holding it returns. Returns
// closecom's result, 0 when the device is not closed.
std::uint8_t ReleaseHandle(PortHandle* handle, bool closeDevice) {
  const bool insideDriverCall = ThreadHoldsAnyPort();
  if (!insideDriverCall) WaitForOtherHolders(handle);
  std::uint8_t closed =
      closeDevice ? CallDriver(handle->context, &DriverEntryTable::closecom) : 0;
  if (insideDriverCall) {
    RetireHandle(handle);
  } else {
    DeletePortHandle(handle);
  }
  CollectRetiredHandles();
  return closed;
}

}  // namespace

PortEntry* FindRegisteredEntry(std::uint8_t port) {
  for (PortEntry& entry : PortTable) {
    if (entry.handle != nullptr && entry.port == port) return &entry;
  }
  return nullptr;
}

std::uint8_t InitComPort(std::uint8_t port) {
  // A driver module whose start-up code opens a port is refused rather than
  // left to deadlock on ModuleLock.
  if (!EnterModuleLoading()) return VK_OPEN_FAILED;
  PortHandle* handle = nullptr;
  std::uint32_t loaded;
  {
    LockHolder hold(ModuleLock);
    loaded = LoadDriverModule(port, &handle);
  }
  LeaveModuleLoading();
  if (loaded != kModuleLoaded || handle == nullptr) return VK_OPEN_FAILED;
  handle->context.device_slot = port % 10;
  handle->port = port;

  // No lock is held while the driver opens the device: a slow device holds
  // up only its own caller, and a driver may open or close ports itself.
  std::uint32_t mode = 2;  // the driver's business; never read back
  std::uint8_t opened =
      CallDriver(handle->context, &DriverEntryTable::InitCommA, FirstDevice{}, &mode);
  if (opened != VK_OK) {
    DeletePortHandle(handle);
    return opened;
  }

  PortHandle* replaced = nullptr;
  PortEntry* entry;
  {
    LockHolder hold(PortLock);
    entry = EntryForRegistration(port);
    if (entry != nullptr) {
      replaced = entry->handle;
      if (replaced != nullptr) replaced->closing.store(true, std::memory_order_release);
      entry->port = port;
      entry->handle = handle;
      IndexPort(port);
    }
  }
  if (entry == nullptr) {
    // No room to register: close the device again rather than leak it.
    CallDriver(handle->context, &DriverEntryTable::closecom);
    DeletePortHandle(handle);
    return VK_OPEN_FAILED;
  }
  // Reopening a port that was registered here replaces its old context; the
  // device is not closed, but the copy is not leaked either.
  if (replaced != nullptr) {
    ReleaseHandle(replaced, false);
  } else {
    CollectRetiredHandles();
  }
  return VK_OK;
}

std::uint8_t CloseCom(std::uint8_t port) {
  PortHandle* handle = nullptr;
  {
    LockHolder hold(PortLock);
    PortEntry* entry = FindRegisteredEntry(port);
    if (entry == nullptr) return VK_CLOSE_NOT_OPEN;
    handle = entry->handle;
    handle->closing.store(true, std::memory_order_release);
    entry->handle = nullptr;
    entry->port = 0;
    IndexPort(port);
  }
  return ReleaseHandle(handle, true) == 0 ? VK_CLOSED : VK_CLOSE_DRIVER_FAILED;
}

}  // namespace velkor
