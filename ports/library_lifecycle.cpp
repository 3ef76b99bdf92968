#include "ports/library_lifecycle.h"

#include "ports/driver_registry.h"
#include "ports/port_holds.h"

namespace velkor {

platform::Lock PoolLock;
platform::Lock PortLock;
platform::Lock ModuleLock;

namespace {

// How long an unload waits for the calls still inside one driver module.
constexpr std::uint32_t kUnloadWaitMilliseconds = 2000;

}  // namespace

void OnProcessAttach() {
  platform::CreateLock(PoolLock);
  platform::CreateLock(PortLock);
  platform::CreateLock(ModuleLock);
  for (PortSlot& slot : PortSlots) {
    platform::CreateLock(slot.lock);
    platform::CreateCondition(slot.changed);
  }
  platform::CreateThreadValue(OnThreadExit);
  platform::OnFork(BeforeFork, AfterForkInParent, AfterForkInChild);
}

// Ports still open are not closed: their drivers are not called and their
// contexts stay allocated until the process ends. An application that
// unloads the library while another of its threads is inside a driver call
// gets that call's return first (up to a bound); a module that a call is
// still inside then stays loaded. At the process's own end nothing is
// waited for. The ports' locks stay when a call is still in flight: it
// needs them as it returns.
void OnProcessDetach() {
  platform::DeleteLock(PoolLock);
  bool callsReturned = !platform::ProcessEnding();
  if (callsReturned) {
    // Once one module's calls outlast the bound, the others are not waited for.
    std::uint32_t wait = kUnloadWaitMilliseconds;
    for (const DriverModuleSlot& module : DriverModuleTable) {
      if (module.handle != nullptr && !WaitForRowCalls(module.row, wait)) wait = 0;
    }
    callsReturned = wait != 0;
  }
  platform::EnterLock(ModuleLock);
  UnloadDriverModules();
  platform::LeaveLock(ModuleLock);
  platform::DeleteLock(ModuleLock);
  platform::DeleteLock(PortLock);
  if (callsReturned) {
    for (PortSlot& slot : PortSlots) {
      platform::DeleteCondition(slot.changed);
      platform::DeleteLock(slot.lock);
    }
  }
  platform::DeleteThreadValue();
}

}  // namespace velkor
