// Thread-local indices of a DLL of ours that are still taken when it is
// unloaded are given back then.
//
// The C++ runtime's thread library and libgpg-error, linked into a DLL,
// take thread-local indices in its name that they release only when they
// are DLLs of their own: every load and unload of our DLL would use one up
// for good, until an application that loads and unloads it often runs out.
// Linked with -Wl,--wrap=_imp__TlsAlloc@0 -Wl,--wrap=_imp__TlsFree@4
// (velkor4_release_module_tls in cmake/library.cmake), every TlsAlloc and
// TlsFree of the DLL comes through here; what is left is freed last of all
// at unload.
#include <windows.h>

namespace {

constexpr int kTrackedIndices = 64;
DWORD Taken[kTrackedIndices];
volatile LONG TakenCount = 0;
CRITICAL_SECTION* Guard = nullptr;

}  // namespace

extern "C" {
extern DWORD(WINAPI* RealTlsAlloc)() __asm__("___real__imp__TlsAlloc@0");
extern BOOL(WINAPI* RealTlsFree)(DWORD) __asm__("___real__imp__TlsFree@4");
}

namespace {

CRITICAL_SECTION Section;

void Lock() {
  if (Guard == nullptr) {
    // The first TlsAlloc comes from start-up code, before threads of ours.
    InitializeCriticalSection(&Section);
    Guard = &Section;
  }
  EnterCriticalSection(Guard);
}

DWORD WINAPI TrackedTlsAlloc() {
  DWORD index = RealTlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return index;
  Lock();
  if (TakenCount < kTrackedIndices) Taken[TakenCount++] = index;
  LeaveCriticalSection(Guard);
  return index;
}

BOOL WINAPI TrackedTlsFree(DWORD index) {
  Lock();
  for (LONG i = 0; i < TakenCount; ++i) {
    if (Taken[i] == index) {
      Taken[i] = Taken[--TakenCount];
      break;
    }
  }
  LeaveCriticalSection(Guard);
  return RealTlsFree(index);
}

// Runs after every other destructor of the DLL.
__attribute__((destructor(101))) void ReleaseTakenIndices() {
  while (TakenCount > 0) RealTlsFree(Taken[--TakenCount]);
  if (Guard != nullptr) DeleteCriticalSection(Guard);
  Guard = nullptr;
}

}  // namespace

extern "C" {
DWORD(WINAPI* WrappedTlsAlloc)() __asm__("___wrap__imp__TlsAlloc@0") = TrackedTlsAlloc;
BOOL(WINAPI* WrappedTlsFree)(DWORD) __asm__("___wrap__imp__TlsFree@4") = TrackedTlsFree;
}
