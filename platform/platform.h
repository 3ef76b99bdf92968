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

// Loads a module by file name, from a folder of the platform's search order
// and never from the current directory; null when it cannot be loaded.
// Natively the search is the library's own folder, then the folders the
// dynamic loader would search for the library (LD_LIBRARY_PATH, its
// RUNPATH, the system's), absolute ones only, and the module is loaded by
// its full path, so that two files are always two modules.
ModuleHandle OpenModule(const char* fileName);
// Address of an exported name, null when the module lacks it.
EntryAddress ModuleEntry(ModuleHandle module, const char* name);
void CloseModule(ModuleHandle module);

// A non-recursive lock that blocks its waiters (a pthread mutex natively, an
// SRW lock on Windows), and a condition to sleep on under it until another
// thread wakes it. Both are created at process attach and deleted at detach.
struct Lock {
  alignas(8) unsigned char storage[48];
};
struct Condition {
  alignas(8) unsigned char storage[48];
};
void CreateLock(Lock& lock);
void DeleteLock(Lock& lock);
void EnterLock(Lock& lock);
void LeaveLock(Lock& lock);
void CreateCondition(Condition& condition);
void DeleteCondition(Condition& condition);
// Releases lock, sleeps until woken, takes lock again; callers check what
// they wait for in a loop (a wake may come early).
void WaitCondition(Condition& condition, Lock& lock);
// The same for at most milliseconds; false when that time passed.
bool WaitConditionFor(Condition& condition, Lock& lock, std::uint32_t milliseconds);
void WakeAll(Condition& condition);

// One value of the calling thread's own, null until the thread sets it.
// On Windows, onThreadExit runs with the value when a thread that set one
// ends (while the library is loaded); natively a thread's value needs no
// such hook, since the thread's unwinding has cleared it by then. Created
// at process attach, deleted at detach.
void CreateThreadValue(void (*onThreadExit)(void* value));
void DeleteThreadValue();
#if defined(_WIN32)
void* GetThreadValue();
void SetThreadValue(void* value);
#else
extern __thread void* ThreadValue __attribute__((tls_model("initial-exec")));
inline void* GetThreadValue() { return ThreadValue; }
inline void SetThreadValue(void* value) { ThreadValue = value; }
#endif

// Runs prepare before a fork, in the forking thread, then parent in the
// parent and child in the child, where only the forking thread goes on
// (natively; Windows has no fork). Registered once, at process attach; the
// handlers go when the library is unloaded.
void OnFork(void (*prepare)(), void (*parent)(), void (*child)());

// The calling thread's identity, never 0 (the same in the child of a fork).
std::uintptr_t CurrentThreadId();

// Memory for the library's heap objects (the port contexts), aligned to
// 64 bytes so that no two share a cache line; null when there is none.
void* AllocateMemory(std::size_t size);
void FreeMemory(void* memory);

// True once the process itself is ending (Windows: detach at process
// exit, when every other thread is gone already); natively always false.
bool ProcessEnding();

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

// ---- Files shared between processes (the random pool) ---------------------
// The pool file is read and rewritten by every process that uses the library,
// so it is opened, locked and written only through these functions.
namespace velkor::platform {

// An open, locked file; valid between a successful OpenLockedFile and its
// CloseLockedFile.
using FileHandle = std::intptr_t;

enum class FileOpenResult : std::uint8_t {
  kOpened,    // a regular file, open for reading and writing, locked
  kMissing,   // nothing at the path
  kUnusable,  // something else: not a regular file, not openable for reading
              // and writing, or its lock not had within the wait
};

// Opens an existing regular file for reading and writing and takes an
// exclusive lock on it that every other process taking it here honours.
// Never creates the file, never follows a symbolic link (natively) or a
// reparse point (Win32) in its place, and never blocks on a FIFO, device or
// directory (all of those are kUnusable at once). A lock held elsewhere is waited for up to
// lockWaitMilliseconds; a lock that cannot be had then, or at all, makes the
// file kUnusable. On Win32 the lock covers one byte far past the data
// (offset 0x80000000), so that it never stands in the way of reading.
FileOpenResult OpenLockedFile(const char* path, std::uint32_t lockWaitMilliseconds,
                              FileHandle& file);
// Reads up to count bytes from the start of the file; returns how many.
std::size_t ReadLockedFile(FileHandle file, std::uint8_t* buffer, std::size_t count);
// Makes the file hold exactly count bytes: they are written in place at the
// start first, and only then is anything beyond them cut off, so the file is
// never seen shorter than before (a reader that takes the lock sees the old
// bytes or the new ones). False when the system refused part of it.
bool StoreLockedFile(FileHandle file, const std::uint8_t* bytes, std::size_t count);
// Releases the lock and closes the file.
void CloseLockedFile(FileHandle file);

enum class FileCreateResult : std::uint8_t { kCreated, kExists, kFailed };

// Creates a file at path holding exactly count bytes, where nothing is. The
// file appears whole or not at all: the bytes are written under a temporary
// name in the same directory, which is then linked (natively) or moved
// (Win32) to path without replacing anything. kExists when something stood at
// path first (for instance another process's new pool file).
FileCreateResult CreateWholeFile(const char* path, const std::uint8_t* bytes, std::size_t count);

}  // namespace velkor::platform

namespace velkor {

// Defined above this layer (ports/): what the library does when the platform
// attaches it to a process and detaches it.
void OnProcessAttach();
void OnProcessDetach();

}  // namespace velkor
