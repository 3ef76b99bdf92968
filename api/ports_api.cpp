// Exports of the ports and driver modules subsystem.
#include "api/arguments.h"
#include "include/velkor4.h"
#include "ports/driver_registry.h"
#include "ports/port_table.h"

using namespace velkor;

// Exposes the port calls and the driver module table to C callers. The table is handed out by
// casting its address to the public slot type, so these assertions tie both layouts together: a
// field moved or resized on one side stops the build.
static_assert(sizeof(VK_MODULE_SLOT) == sizeof(DriverModuleSlot), "public slot layout");
static_assert(offsetof(VK_MODULE_SLOT, handle) == offsetof(DriverModuleSlot, handle), "handle");
static_assert(offsetof(VK_MODULE_SLOT, row) == offsetof(DriverModuleSlot, row), "row");
static_assert(offsetof(VK_MODULE_SLOT, entries) == offsetof(DriverModuleSlot, entries), "table");

extern "C" {

VK_API VK_RESULT VK_CALL InitComPort(unsigned int port, unsigned int /*unused*/) {
  return velkor::InitComPort(Low8(port));
}

VK_API VK_RESULT VK_CALL CloseCom(unsigned int port) { return velkor::CloseCom(Low8(port)); }

// Does nothing with its nine slots, but their number is part of the binary interface and must
// stay.
VK_API void VK_CALL GetAllComStatus(unsigned int, unsigned int, unsigned int, unsigned int,
                                    unsigned int, unsigned int, unsigned int, unsigned int,
                                    unsigned int) {}

VK_API const VK_MODULE_SLOT* VK_CALL GetDllList(void) {
  // Returns the address of the live table, not a copy, so the caller sees later changes to it.
  return reinterpret_cast<const VK_MODULE_SLOT*>(&DriverModuleTable[0]);
}

}  // extern "C"
