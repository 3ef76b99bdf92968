// Process attach and detach, and the library's two locks.
#pragma once

#include "platform/platform.h"

namespace velkor {

// Guards the random pool and its file; taken only by the pool operations.
extern platform::Lock PoolLock;
// Serialises opening and closing ports with each other and with detach.
extern platform::Lock PortLock;

void OnProcessAttach();
void OnProcessDetach();

}  // namespace velkor
