#include "ports/library_lifecycle.h"

#include "ports/driver_registry.h"
#include "ports/port_pins.h"

namespace velkor {

platform::Lock PoolLock;
platform::Lock PortLock;
platform::Lock ModuleLock;

void OnProcessAttach() {
  platform::CreateLock(PoolLock);
  platform::CreateLock(PortLock);
  platform::CreateLock(ModuleLock);
  platform::CreateThreadValue(OnThreadExit);
  platform::OnForkChild(ForgetOtherThreads);
  InitialisePortHolds();
}

// Ports still open are not closed: their drivers are not called and their
// contexts stay allocated until the process ends.
void OnProcessDetach() {
  platform::DeleteLock(PoolLock);
  platform::EnterLock(ModuleLock);
  UnloadDriverModules();
  platform::LeaveLock(ModuleLock);
  // Contexts closed from inside a driver call that are still waiting for
  // their last call; open ports keep theirs.
  CollectRetiredHandles();
  platform::DeleteLock(ModuleLock);
  platform::DeleteLock(PortLock);
  platform::DeleteThreadValue();
}

}  // namespace velkor
