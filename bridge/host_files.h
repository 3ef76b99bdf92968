// The bridge's files on the host: its folder (lock files, and the state of
// a token that keeps no data objects), a whole file read or replaced, and a
// lock file held across processes.
#pragma once

#include <cstdint>
#include <string>

#include "sim/card_model.h"

namespace bridge {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// $VELKOR4_BRIDGE_DIR, else the user's own data folder: on Windows
// %LOCALAPPDATA%\velkor4-bridge, elsewhere $XDG_DATA_HOME/velkor4-bridge or
// ~/.local/share/velkor4-bridge. Empty when none is known.
std::string HostFolder();
// Creates the folder and its parents (readable by their owner only).
bool MakeHostFolders(const std::string& path);
// Reads a regular file whole; missing tells a file that is not there.
bool ReadHostFile(const std::string& path, sim::Bytes& bytes, bool& missing);
// Writes a new file of this writer's own beside path, flushes it and
// renames it over path, so that a crash leaves the old file or the new one.
bool ReplaceHostFile(const std::string& path, const sim::Bytes& bytes);
// Opens (creating) the lock file and waits for its exclusive lock: a handle,
// or -1. UnlockHostFile releases and closes it.
std::intptr_t LockHostFile(const std::string& path);
void UnlockHostFile(std::intptr_t handle);

}  // namespace bridge
