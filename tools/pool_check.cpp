#include "tools/pool_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkor_tool {
namespace {

constexpr char kPoolName[] = "tempR.txt";
// Only a test build of the library honours it; the tool looks there when it
// is set, so that its message names the folder such a library uses.
constexpr char kTestFolderVariable[] = "VELKOR4_TEST_SYSTEM_DIRECTORY";

#if defined(_WIN32)
// On success both Windows calls return the length without the closing zero; for a buffer that is
// too small they return the size needed, hence the tests against the buffer size. A variable that
// is unset, empty or too long leads to the system folder, and an empty result means that this
// failed too.
std::string PoolFolder() {
  char buffer[MAX_PATH];
  DWORD length = GetEnvironmentVariableA(kTestFolderVariable, buffer, sizeof buffer);
  if (length != 0 && length < sizeof buffer) return std::string(buffer, length);
  UINT system = GetSystemDirectoryA(buffer, sizeof buffer);
  return system != 0 && system < sizeof buffer ? std::string(buffer, system) : std::string();
}
#else
std::string PoolFolder() {
  const char* test = std::getenv(kTestFolderVariable);
  // A variable that is set but empty counts as unset.
  if (test != nullptr && test[0] != '\0') return test;
  return VELKOR4_SYSTEM_DIRECTORY;
}

// "owner root, group velkor4, mode 0660"
std::string Ownership(const struct stat& info) {
  const passwd* user = getpwuid(info.st_uid);
  const group* grp = getgrgid(info.st_gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return std::string("owner ") + (user != nullptr ? user->pw_name : std::to_string(info.st_uid)) +
         ", group " + (grp != nullptr ? grp->gr_name : std::to_string(info.st_gid)) + ", mode " +
         mode;
}

// For a user the pool's permissions keep out: the group that may use it and
// the command that adds the user to it.
std::string GroupHint(const struct stat& info) {
  const group* grp = getgrgid(info.st_gid);
  if (grp == nullptr || info.st_gid == 0 || (info.st_mode & S_IRWXG) == 0) return {};
  const passwd* self = getpwuid(geteuid());
  std::string user = self != nullptr ? self->pw_name : "USER";
  return std::string("; members of the group ") + grp->gr_name + " may use it: adduser " + user +
         " " + grp->gr_name + " (then log in again)";
}
#endif

}  // namespace

#if defined(_WIN32)
std::string PoolUnusableReason() {
  std::string folder = PoolFolder();
  if (folder.empty()) return "the system folder cannot be found";
  std::string path = folder + "\\" + kPoolName;
  DWORD folder_attributes = GetFileAttributesA(folder.c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES) return "the folder " + folder + " does not exist";
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return path +
           " does not exist and this process may not create it (an unelevated process may not "
           "write the system folder unless an installer has made the pool file for it)";
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return path + " is a link, which the library does not follow";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return path + " is a directory";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "this user may not read and write " + path + " (error " +
           std::to_string(GetLastError()) + ")";
  }
  bool regular = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return regular ? std::string() : path + " is not a regular file";
}
#else
std::string PoolUnusableReason() {
  std::string folder = PoolFolder();
  std::string path = folder + "/" + kPoolName;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    int reason = errno;
    struct stat folder_info {};
    if (stat(folder.c_str(), &folder_info) != 0) {
      return errno == ENOENT ? "the folder " + folder + " does not exist (the package makes it)"
                             : "the folder " + folder + " cannot be reached: " +
                                   std::strerror(errno);
    }
    if (reason == ENOENT) {
      return path + " does not exist and this user may not create it (" + folder + ": " +
             Ownership(folder_info) + ")" + GroupHint(folder_info);
    }
    return path + " cannot be reached: " + std::strerror(reason) + " (" + folder + ": " +
           Ownership(folder_info) + ")";
  }
  if (S_ISLNK(info.st_mode)) return path + " is a symbolic link, which the library does not follow";
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  int file = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) {
    int reason = errno;
    return "this user may not read and write " + path + " (" + Ownership(info) +
           "): " + std::strerror(reason) + (reason == EACCES ? GroupHint(info) : std::string());
  }
  bool locked = flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(file);
  return locked ? path + " is kept locked by another process" : std::string();
}
#endif

std::string PoolReadReason() {
  std::string folder = PoolFolder();
#if defined(_WIN32)
  std::string path = folder + "\\" + kPoolName;
  bool folder_there =
      !folder.empty() && GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
  bool file_there = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::string path = folder + "/" + kPoolName;
  struct stat info {};
  bool folder_there = stat(folder.c_str(), &info) == 0;
  bool file_there = lstat(path.c_str(), &info) == 0 || errno != ENOENT;
#endif
  if (folder_there && !file_there) {
    return path + " does not exist yet (the first random-mix creates it)";
  }
  return PoolUnusableReason();
}

}  // namespace velkor_tool
