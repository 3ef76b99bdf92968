// The driver module registry: port number -> driver module -> entry table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/driver_entry_table.h"
#include "ports/port_handle.h"

namespace velkor {

constexpr std::size_t kModuleNameLength = 52;


struct DriverModuleSlot {
  char name[kModuleNameLength];  // first byte 0 when free
  void* handle;                  // 0 when no module is loaded here
  std::uint8_t row;              // port / 10 of the port that loaded it
  std::uint8_t reserved[3];
  DriverEntryTable entries;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DriverModuleSlot) == 220, "a module slot is 220 bytes");
static_assert(offsetof(DriverModuleSlot, handle) == 52, "handle at byte 52");
static_assert(offsetof(DriverModuleSlot, row) == 56, "row index at byte 56");
static_assert(offsetof(DriverModuleSlot, entries) == 60, "entry table at byte 60");
#endif

// Process-wide, zero at load; its address is handed out by GetDllList.
extern DriverModuleSlot DriverModuleTable[kDriverRowCount];

enum : std::uint32_t { kModuleLoaded = 0, kModuleNotLoadable = 1 };

// Finds or loads the module of the port's row and places a new handle, whose
// context is a heap copy of the module's entry table, into *handle; null when
// the copy cannot be allocated. Ports above 99 have no row and load nothing.
std::uint32_t LoadDriverModule(std::uint8_t port, PortHandle** handle);

// Releases every loaded module but one that a call is still inside; entry
// tables and contexts are left alone.
std::uint32_t UnloadDriverModules();

}  // namespace velkor
