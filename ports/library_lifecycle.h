// Process attach and detach, and the library's three locks.
#pragma once

#include "platform/platform.h"

namespace velkor {

// Guards the random pool and its file; taken only by the pool operations.
extern platform::Lock PoolLock;
// Guards changes of the port table; never held across a driver call.
extern platform::Lock PortLock;
// Guards loading driver modules into the module table, and their unloading.
extern platform::Lock ModuleLock;

// OnProcessAttach and OnProcessDetach, defined here, are declared in
// platform.h: the platform's entry points call them.

}  // namespace velkor
