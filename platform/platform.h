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

// One value of the calling thread's own, null until the thread sets it.
// onThreadExit runs with the value when a thread that set one ends (while
// the library is loaded). Created at process attach, deleted at detach.
void CreateThreadValue(void (*onThreadExit)(void* value));
void DeleteThreadValue();
void* GetThreadValue();
void SetThreadValue(void* value);

// Makes every running thread of the process pass a full memory barrier
// before it returns, so that a thread's plain store is ordered before its
// later loads as far as the caller of this function can tell. Available when
// ProcessWideBarrierAvailable() says so (it is decided at process attach);
// otherwise readers must fence themselves.
bool ProcessWideBarrierAvailable();
void ProcessWideBarrier();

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
