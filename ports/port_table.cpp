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
  PortHandle* handle = first != nullptr ? first->handle.load(std::memory_order_relaxed) : nullptr;
  FirstHandleOf[port].store(handle, std::memory_order_seq_cst);
}

// Called under PortLock: the entry a new registration of the port takes, the
// first one that is free or already holds the port.
PortEntry* EntryForRegistration(std::uint8_t port) {
  for (PortEntry& entry : PortTable) {
    if (entry.handle.load(std::memory_order_relaxed) == nullptr ||
        entry.port.load(std::memory_order_relaxed) == port) {
      return &entry;
    }
  }
  return nullptr;
}

// A handle that has just left the table: calls that found it before finish
// first, so that nothing runs on it once it is freed. A thread that is itself
// inside a driver call (a driver calling back into the library) does not
// wait, since the call it would wait for may be its own or may wait for it.
void ReleaseHandle(PortHandle* handle) {
  if (ThreadHoldsAnyPort()) {
    RetireHandle(handle);
    return;
  }
  WaitForOtherHolders(handle);
  DeletePortHandle(handle);
}

}  // namespace

PortEntry* FindRegisteredEntry(std::uint8_t port) {
  for (PortEntry& entry : PortTable) {
    if (entry.handle.load(std::memory_order_relaxed) != nullptr &&
        entry.port.load(std::memory_order_relaxed) == port) {
      return &entry;
    }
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
      replaced = entry->handle.load(std::memory_order_relaxed);
      if (replaced != nullptr) replaced->closing.store(true, std::memory_order_release);
      entry->port.store(port, std::memory_order_relaxed);
      entry->handle.store(handle, std::memory_order_seq_cst);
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
  if (replaced != nullptr) ReleaseHandle(replaced);
  CollectRetiredHandles();
  return VK_OK;
}

std::uint8_t CloseCom(std::uint8_t port) {
  PortHandle* handle = nullptr;
  {
    LockHolder hold(PortLock);
    PortEntry* entry = FindRegisteredEntry(port);
    if (entry == nullptr) return VK_CLOSE_NOT_OPEN;
    handle = entry->handle.load(std::memory_order_relaxed);
    handle->closing.store(true, std::memory_order_release);
    entry->handle.store(nullptr, std::memory_order_seq_cst);
    entry->port.store(0, std::memory_order_relaxed);
    IndexPort(port);
  }
  // Calls that found the context before the close finish first, so that
  // closecom is the last call the device gets through it.
  if (!ThreadHoldsAnyPort()) WaitForOtherHolders(handle);
  std::uint8_t closed = CallDriver(handle->context, &DriverEntryTable::closecom);
  ReleaseHandle(handle);
  CollectRetiredHandles();
  return closed == 0 ? VK_CLOSED : VK_CLOSE_DRIVER_FAILED;
}

}  // namespace velkor
