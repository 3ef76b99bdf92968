#include "ports/port_table.h"

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/driver_registry.h"
#include "ports/library_lifecycle.h"

namespace velkor {

PortEntry PortTable[kPortEntryCount];

// Writers bump the sequence to odd before they change an entry and to even
// afterwards; a lookup that saw the sequence move scans again, so it never
// pairs one registration's port with another's context.
static std::atomic<std::uint32_t> TableSequence{0};

namespace {
struct TableWrite {
  TableWrite() { TableSequence.fetch_add(1, std::memory_order_acq_rel); }
  ~TableWrite() { TableSequence.fetch_add(1, std::memory_order_release); }
};

struct PortLockHolder {
  PortLockHolder() { platform::EnterLock(PortLock); }
  ~PortLockHolder() { platform::LeaveLock(PortLock); }
};
}  // namespace

void FindPortContext(std::uint8_t port, PortContext** place) {
  for (;;) {
    std::uint32_t before = TableSequence.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      PortContext* found = nullptr;
      for (PortEntry& entry : PortTable) {
        PortContext* context = entry.context.load(std::memory_order_acquire);
        if (context != nullptr && entry.port.load(std::memory_order_relaxed) == port) {
          found = context;
          break;
        }
      }
      // A read-don't-modify-write: its release half keeps the entry loads
      // above from moving past this second look at the sequence.
      if (TableSequence.fetch_add(0, std::memory_order_acq_rel) == before) {
        if (found != nullptr) *place = found;
        return;
      }
    }
  }
}

// The entry that a new registration of the port takes: the first one that is
// free or already holds the port.
static PortEntry* EntryForRegistration(std::uint8_t port) {
  for (PortEntry& entry : PortTable) {
    PortContext* context = entry.context.load(std::memory_order_relaxed);
    if (context == nullptr || entry.port.load(std::memory_order_relaxed) == port) return &entry;
  }
  return nullptr;
}

std::uint8_t InitComPort(std::uint8_t port) {
  PortLockHolder hold;
  PortContext* context = nullptr;
  if (LoadDriverModule(port, &context) != kModuleLoaded || context == nullptr) {
    return VK_OPEN_FAILED;
  }
  context->device_slot = port % 10;

  std::uint32_t mode = 2;  // the driver's business; never read back
  std::uint8_t opened =
      CallDriver(*context, &DriverEntryTable::InitCommA, FirstDevice{}, &mode);
  if (opened != VK_OK) {
    delete context;
    return opened;
  }

  PortEntry* entry = EntryForRegistration(port);
  if (entry == nullptr) {
    // No room to register: close the device again rather than leak it.
    CallDriver(*context, &DriverEntryTable::closecom);
    delete context;
    return VK_OPEN_FAILED;
  }
  PortContext* replaced;
  {
    TableWrite write;
    replaced = entry->context.load(std::memory_order_relaxed);
    entry->port.store(port, std::memory_order_relaxed);
    entry->context.store(context, std::memory_order_release);
  }
  // Reopening a port that was registered here replaces its old context; the
  // device is not closed, but the copy is not leaked either.
  delete replaced;
  return VK_OK;
}

std::uint8_t CloseCom(std::uint8_t port) {
  PortLockHolder hold;
  PortEntry* found = nullptr;
  for (PortEntry& entry : PortTable) {
    if (entry.context.load(std::memory_order_relaxed) != nullptr &&
        entry.port.load(std::memory_order_relaxed) == port) {
      found = &entry;
      break;
    }
  }
  if (found == nullptr) return VK_CLOSE_NOT_OPEN;

  PortContext* context = found->context.load(std::memory_order_relaxed);
  std::uint8_t closed = CallDriver(*context, &DriverEntryTable::closecom);
  {
    TableWrite write;
    found->context.store(nullptr, std::memory_order_release);
    found->port.store(0, std::memory_order_relaxed);
  }
  delete context;
  return closed == 0 ? VK_CLOSED : VK_CLOSE_DRIVER_FAILED;
}

}  // namespace velkor
