#include "sim/durable_file.h"

#include "sim/card_lock.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace sim {

bool CommitTemporary(int file, const std::string& temporary, const std::string& path,
                     const Bytes& bytes, const std::string& folder) {
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // May write less than asked: if 4096 of 6000 bytes go out, the next pass offers the remaining
    // 1904.
    ssize_t written = write(file, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
  ok = ok && fsync(file) == 0;
  // close stands first so that it runs even after a failed step.
  ok = (close(file) == 0) && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself is durable only once the folder is flushed.
  int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so this false does not mean the old one survives.
  if (directory < 0) return false;
  bool flushed = fsync(directory) == 0 || errno == EINVAL;
  close(directory);
  return flushed;
}

int LockedFile(const std::string& path) {
  int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file < 0) return -1;
  // flock cannot wait with a deadline: poll, the pauses growing to 2 ms (short,
  // so that a process whose turn comes between another's quick operations
  // sees the lock free).
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  long pauseMicroseconds = 50;
  for (;;) {
    if (flock(file, LOCK_EX | LOCK_NB) == 0) return file;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;  // no locking on this file system
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long waited = (now.tv_sec - started.tv_sec) * 1000L + (now.tv_nsec - started.tv_nsec) / 1000000L;
    if (waited >= static_cast<long>(kCardLockWaitMilliseconds)) {
      close(file);
      return kLockBusy;
    }
    timespec pause{0, pauseMicroseconds * 1000L};
    nanosleep(&pause, nullptr);
    if (pauseMicroseconds < 2000) pauseMicroseconds *= 2;
  }
  close(file);
  return -1;
}

}  // namespace sim

#endif
