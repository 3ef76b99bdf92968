// The names that bind the library to its driver modules: the module file of
// each row of ten ports, and the driver entry points in slot order, letter for
// letter as the modules export them. The lists are the driver interface's own
// (velkor4_driver.h), where driver writers and tools find them too; these are
// the library's tables of them.
#pragma once

#include <cstddef>

#include "include/velkor4_driver.h"

namespace velkor {

constexpr std::size_t kDriverRowCount = 10;
constexpr std::size_t kDriverNameLength = 20;

// Row r serves ports 10r to 10r+9.
inline constexpr char kDriverNameTable[kDriverRowCount][kDriverNameLength] = {
    VK_DRIVER_MODULE_FILES};

constexpr std::size_t kDriverEntryCount = 39;  // slots 1 to 39
constexpr std::size_t kDriverSlotCount = kDriverEntryCount + 1;

#define VELKOR_DRIVER_ENTRY_NAME(name) #name,
// Indexed by slot; index 0 (the device slot) has no name.
inline constexpr const char* kDriverEntryNames[kDriverSlotCount] = {
    nullptr, VK_DRIVER_ENTRY_POINTS(VELKOR_DRIVER_ENTRY_NAME)};
#undef VELKOR_DRIVER_ENTRY_NAME

}  // namespace velkor
