// The library's only view of the operating system: loading driver modules,
// the locks, the system directory and the local date. One source file per
// platform implements it; nothing above this header includes a system header
// of the platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor::platform {

using ModuleHandle = void*;
using EntryAddress = void (*)();

// Loads a module by file name with the platform's own search order; null when
// it cannot be loaded.
ModuleHandle OpenModule(const char* fileName);
// Address of an exported name, null when the module lacks it.
EntryAddress ModuleEntry(ModuleHandle module, const char* name);
void CloseModule(ModuleHandle module);

// A non-recursive lock, created at process attach and deleted at detach.
struct Lock {
  alignas(8) unsigned char storage[64];
};
void CreateLock(Lock& lock);
void DeleteLock(Lock& lock);
void EnterLock(Lock& lock);
void LeaveLock(Lock& lock);

// Writes the system directory (no trailing separator, NUL-terminated) into
// buffer and returns its length; 0 when it cannot be reported or does not fit.
std::size_t SystemDirectoryPath(char* buffer, std::size_t capacity);
// The separator between a directory and a file name.
char PathSeparator();

struct LocalDate {
  int year;   // four digits
  int month;  // 1 to 12
  int day;    // 1 to 31
};
LocalDate GetLocalDate();

}  // namespace velkor::platform
