#include "ports/library_lifecycle.h"

#include "ports/driver_registry.h"
#include "ports/port_holds.h"

namespace velkor {

platform::Lock PoolLock;
platform::Lock PortLock;
platform::Lock ModuleLock;

void OnProcessAttach() {
  platform::CreateLock(PoolLock);
  platform::CreateLock(PortLock);
  platform::CreateLock(ModuleLock);
  platform::CreateThreadValue(OnThreadExit);
  platform::OnFork(BeforeFork, AfterForkInParent, AfterForkInChild);
}

// Ports still open are not closed: their drivers are not called and their
// contexts stay allocated until the process ends.
void OnProcessDetach() {
  platform::DeleteLock(PoolLock);
  platform::EnterLock(ModuleLock);
  UnloadDriverModules();
  platform::LeaveLock(ModuleLock);
  platform::DeleteLock(ModuleLock);
  platform::DeleteLock(PortLock);
  platform::DeleteThreadValue();
}

}  // namespace velkor
