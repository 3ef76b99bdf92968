// A lock per card image shared by every process that uses the card: taken
// before the image is read and released after it is saved, so that no two
// processes work on one card at a time and none works on a stale copy.
// The lock is a byte range of a lock file beside the image (the image
// itself is replaced by each save, so it cannot carry the lock).
#pragma once

#include <cstdint>

#include "sim/sim_status.h"

namespace sim {

struct CardLock {
  std::intptr_t handle = -1;  // a file descriptor, or a Windows handle; -1: not held
};

// A card operation waits this long for another process's use of the card to
// end before it answers kBusy; nothing is read or changed then.
constexpr std::uint32_t kCardLockWaitMilliseconds = 5000;

// Waits for the lock of the device's card; kBusy when it is not had within
// kCardLockWaitMilliseconds, kImageIoFailure when the card folder or the
// lock file cannot be made.
Status LockCard(unsigned device, CardLock& lock);
// For an operation that only reads the card: waits for the lock when its
// file is there, and goes on without one when it is not, creating nothing
// (the image is replaced whole by each save, so a read sees one whole
// image). A card that was never changed thus leaves its folder as it was.
Status LockCardForReading(unsigned device, CardLock& lock);
void UnlockCard(CardLock& lock);

}  // namespace sim
