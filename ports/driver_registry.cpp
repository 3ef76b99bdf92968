#include "ports/driver_registry.h"

#include <cstring>

#include "platform/platform.h"
#include "ports/library_lifecycle.h"
#include "ports/port_holds.h"

namespace velkor {

DriverModuleSlot DriverModuleTable[kDriverRowCount];

void StoreEntrySlot(DriverEntryTable& table, std::size_t slot, void (*address)()) {
  auto* base = reinterpret_cast<unsigned char*>(&table.InitCommA);
  std::memcpy(base + (slot - 1) * sizeof(address), &address, sizeof(address));
}

static void ResolveEntryPoints(platform::ModuleHandle module, DriverEntryTable& table) {
  constexpr std::size_t kSetKeySlot = 8, kChallengeSlot = 37;
  for (std::size_t slot = 1; slot <= kChallengeSlot; ++slot) {
    StoreEntrySlot(table, slot, platform::ModuleEntry(module, kDriverEntryNames[slot]));
  }
  // The key-setting entry point is looked up once more before the last two,
  // as the registry always has; the second address is the one kept.
  StoreEntrySlot(table, kSetKeySlot,
                 platform::ModuleEntry(module, kDriverEntryNames[kSetKeySlot]));
  for (std::size_t slot = kChallengeSlot + 1; slot <= kDriverEntryCount; ++slot) {
    StoreEntrySlot(table, slot, platform::ModuleEntry(module, kDriverEntryNames[slot]));
  }
}

static DriverModuleSlot* FindLoadedModule(const char* name) {
  for (DriverModuleSlot& slot : DriverModuleTable) {
    if (slot.handle != nullptr && std::strcmp(slot.name, name) == 0) return &slot;
  }
  return nullptr;
}

static DriverModuleSlot* FindFreeModuleSlot() {
  for (DriverModuleSlot& slot : DriverModuleTable) {
    if (slot.name[0] == '\0' || slot.handle == nullptr) return &slot;
  }
  return nullptr;  // cannot happen: ten distinct names, ten slots
}

// The module lock is held only to read and fill the table, never while a
// module loads: its start-up code may open ports, start threads or fork.
std::uint32_t LoadDriverModule(std::uint8_t port, PortHandle** handle) {
  *handle = nullptr;
  std::uint8_t row = static_cast<std::uint8_t>(port / 10);
  if (row >= kDriverRowCount) return kModuleNotLoadable;

  char name[kModuleNameLength] = {};
  std::memcpy(name, kDriverNameTable[row], kDriverNameLength);

  platform::EnterLock(ModuleLock);
  if (DriverModuleSlot* slot = FindLoadedModule(name)) {
    *handle = NewPortHandle(slot->entries);
    platform::LeaveLock(ModuleLock);
    return kModuleLoaded;
  }
  platform::LeaveLock(ModuleLock);

  platform::ModuleHandle module = platform::OpenModule(name);
  if (module == nullptr) return kModuleNotLoadable;
  DriverEntryTable entries{};
  ResolveEntryPoints(module, entries);

  std::uint32_t result = kModuleNotLoadable;
  bool keepModule = false;
  platform::EnterLock(ModuleLock);
  DriverModuleSlot* slot = FindLoadedModule(name);  // loaded meanwhile by another thread
  if (slot == nullptr) {
    // Two rows whose files the loader resolves to one module (a link, or a
    // module it matched by another name) would answer for each other's
    // cards: the second row is refused.
    bool taken = false;
    for (const DriverModuleSlot& other : DriverModuleTable) taken = taken || other.handle == module;
    slot = taken ? nullptr : FindFreeModuleSlot();
    if (slot != nullptr) {
      std::memcpy(slot->name, name, kModuleNameLength);
      slot->handle = module;
      slot->row = row;
      slot->entries = entries;
      keepModule = true;
    }
  }
  if (slot != nullptr) {
    *handle = NewPortHandle(slot->entries);
    result = kModuleLoaded;
  }
  platform::LeaveLock(ModuleLock);
  // A second load of a module already in the table only counted up its use.
  if (!keepModule) platform::CloseModule(module);
  return result;
}

std::uint32_t UnloadDriverModules() {
  for (DriverModuleSlot& slot : DriverModuleTable) {
    if (slot.handle == nullptr) continue;
    // A module with a call still inside it stays loaded: a leak, not a
    // crash under that call.
    if (!WaitForRowCalls(slot.row, 0)) continue;
    platform::CloseModule(slot.handle);
    slot.name[0] = '\0';
    slot.handle = nullptr;
    slot.row = 0;
  }
  return 0;
}

}  // namespace velkor
