// Files that a card's state lives in on the host (POSIX): a new file that
// replaces the old one whole, and a lock file that serialises processes.
#pragma once

#if !defined(_WIN32)

#include <string>

#include "sim/card_model.h"

namespace sim {

// Writes bytes to file (a new temporary, already open), flushes and closes
// it, renames temporary over path and flushes folder, so that a crash leaves
// the old file or the new one, never a mix. On failure the temporary is
// removed. False when any step failed.
bool CommitTemporary(int file, const std::string& temporary, const std::string& path,
                     const Bytes& bytes, const std::string& folder);

// Opens path (creating it, mode 0600; never through a link in its place)
// and waits up to kCardLockWaitMilliseconds for its exclusive lock; the
// descriptor, kLockBusy when another holder kept the lock that long, or -1.
// Closing the descriptor releases the lock.
int LockedFile(const std::string& path);
constexpr int kLockBusy = -2;

}  // namespace sim

#endif
