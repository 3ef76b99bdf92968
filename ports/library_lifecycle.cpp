#include "ports/library_lifecycle.h"

#include "ports/driver_registry.h"

namespace velkor {

platform::Lock PoolLock;
platform::Lock PortLock;

void OnProcessAttach() {
  platform::CreateLock(PoolLock);
  platform::CreateLock(PortLock);
}

// Ports still open are not closed: their drivers are not called and their
// contexts stay allocated until the process ends.
void OnProcessDetach() {
  platform::DeleteLock(PoolLock);
  platform::EnterLock(PortLock);
  UnloadDriverModules();
  platform::LeaveLock(PortLock);
  platform::DeleteLock(PortLock);
}

}  // namespace velkor
