// The bridge's files on a Windows host, in the forms the store uses on
// other systems: folders made and checked, the shared lock file, and the
// image of a state that the token does not keep, read whole and replaced
// whole.
#pragma once

#if defined(_WIN32)

#include <cstdint>
#include <string>

#include "sim/card_model.h"

namespace bridge {

// %LOCALAPPDATA% (else %APPDATA%): the base of the account's host folder.
std::string UserDataFolder();
// %ProgramData%: the base of the lock folder shared by every account.
std::string SharedDataFolder();
// Creates the folder and its parents.
bool MakeFolders(const std::string& path);
// Whether nothing is at path.
bool NothingAt(const std::string& path);
// A folder itself, not a link or junction planted in its place (the
// folder's access list, set by Windows from its parent's, keeps other
// accounts out of a folder under the account's profile).
bool SoundFolder(const std::string& path, bool shared);
// Lock files as the store keeps them: a handle in an int (the two are the
// same size on 32-bit Windows), -1 for none.
// Opens (creating) the lock file, not yet locked.
int OpenLockFile(const std::string& path);
// Takes the file's exclusive lock if it is free: 0, 1 when another holds
// it, -1 when it cannot be locked.
int TryLockFile(int file);
// Releases the lock, keeping the file open.
void UnlockFile(int file);
void CloseLockFile(int file);
// The count of changes in a held lock file (8 bytes; an empty file: 0), and
// one more change counted there.
bool ReadChanges(int file, std::uint64_t& changes);
bool CountChange(int file);
// Reads a regular file whole, at most limit bytes and one more; missing
// tells a file that is not there.
bool ReadHostImage(const std::string& path, sim::Bytes& image, bool& missing, std::size_t limit);
// Writes a new file of this writer's own beside path, flushes it and moves
// it over path, so that a crash leaves the old file or the new one.
bool WriteHostImage(const std::string& path, const sim::Bytes& value);
void RemoveHostImage(const std::string& path);

}  // namespace bridge

#endif
