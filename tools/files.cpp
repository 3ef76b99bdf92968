/*
 * Reads bounded input into memory and writes output so that a regular file being replaced keeps
 * its old content until the new bytes are complete. Input is opened, measured if it is a regular
 * file, then mapped or passed through ReadStream, which enforces the limit where no length is
 * known beforehand. Output takes two steps: Open inspects the path and obtains a handle, Commit
 * writes through that handle and renames. Between them handle_, temporary_ and in_place_ record
 * what the object holds, and Abandon releases it after a failure or on destruction. Failures are
 * reported as false plus a message in `error`.
 */
#include "tools/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkor_tool {
namespace {

// Regular files above this size are mapped instead of copied.
constexpr std::uint64_t kMapThreshold = 1u << 20;

// In Windows text mode the C runtime would turn "\n" into "\r\n" on output and end input at a
// Ctrl-Z byte, which corrupts binary data. Other platforms make no such distinction.
void SetBinary(std::FILE* stream) {
#if defined(_WIN32)
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

// Reads errno, so it must run before another call can overwrite the value left by the one that
// failed.
std::string SystemError() { return std::strerror(errno); }

// A `size` of 0 means that the length is unknown because reading stopped at the limit. With limit
// 256, size 300 gives "is 300 bytes" and size 0 gives "is more than 256 bytes".
std::string TooLong(const std::string& path, std::uint64_t size, std::uint64_t limit,
                    const std::string& what) {
  std::string name = path == "-" ? std::string("standard input") : path;
  std::string length = size == 0 ? std::string("more than ") + std::to_string(limit) + " bytes"
                                 : std::to_string(size) + " bytes";
  return name + " is " + length + "; " + what + " (at most " + std::to_string(limit) + " bytes)";
}

// The size of a regular file, or false for anything else (pipes, devices).
bool RegularFileSize(std::FILE* file, std::uint64_t& size) {
#if defined(_WIN32)
  // The handle still belongs to the FILE and must not be closed here.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER length;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) return false;
  size = static_cast<std::uint64_t>(length.QuadPart);
  return true;
#else
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
#endif
}

// Reads up to limit + 1 bytes, so that a longer input is seen as such.
bool ReadStream(std::FILE* file, const std::string& path, std::uint64_t limit,
                const std::string& what, std::vector<unsigned char>& bytes, std::string& error) {
  unsigned char chunk[65536];
  try {
    for (;;) {
      std::size_t want = sizeof chunk;
      // Room is never 0 here, because a size above the limit has already returned. With limit
      // 100000 the first pass asks for 65536 bytes and the second for 34465, which makes 100001 at
      // most: one byte too many is enough to prove the input too long. `limit` must stay below the
      // largest 64-bit value, or the + 1 wraps to 0.
      std::uint64_t room = limit + 1 - bytes.size();
      if (room < want) want = static_cast<std::size_t>(room);
      std::size_t got = std::fread(chunk, 1, want, file);
      bytes.insert(bytes.end(), chunk, chunk + got);
      if (bytes.size() > limit) {
        error = TooLong(path, 0, limit, what);
        return false;
      }
      // A short count means end of input or a read error; both leave the loop, and ferror below
      // tells them apart. On an error `bytes` keeps what was read so far.
      if (got < want) break;
    }
  } catch (const std::bad_alloc&) {
    error = "not enough memory to hold " + (path == "-" ? std::string("standard input") : path) +
            " (" + std::to_string(bytes.size()) + " bytes read)";
    return false;
  }
  if (std::ferror(file) != 0) {
    error = "cannot read " + (path == "-" ? std::string("standard input") : path);
    return false;
  }
  return true;
}

std::FILE* OpenForReading(const std::string& path, std::string& error) {
  if (path == "-") {
    SetBinary(stdin);
    return stdin;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) error = "cannot open " + path + ": " + SystemError();
  return file;
}

// The counterpart of OpenForReading: standard input was not opened here, so it stays open for the
// rest of the process.
void Close(std::FILE* file) {
  if (file != stdin) std::fclose(file);
}

#if defined(_WIN32)
// The user of this process as an SID string ("S-1-5-21-..."), or empty.
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  unsigned char buffer[256];
  DWORD length = 0;
  std::string text;
  // The returned TOKEN_USER points to a SID stored further on in the same buffer, so the buffer
  // must outlive the conversion.
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
    char* sid = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      // Copied first, since the string that the conversion allocated is released on the next line.
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}
#endif

std::string RandomSuffix() {
  std::random_device source;
  char text[16];
  // Zero-padded to eight digits, so 0x1a2b becomes "00001a2b". Uniqueness is not promised;
  // OutputFile::Open retries when the name is taken.
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(source()));
  return text;
}

// What stands at an output's path decides how it is written.
enum class Standing {
  kNew,      // nothing: a temporary is renamed to the path
  kRegular,  // a regular file, `target` (what a link at the path names)
  kInPlace,  // a FIFO or device, opened for writing into `handle`
  kRefused,  // anything else, with `error` set
};

#if defined(_WIN32)
// Sets `handle` only together with kInPlace, and the caller then owns it. In the other cases a
// handle opened for the inspection is closed before returning.
Standing Inspect(const std::string& path, std::string& target, std::intptr_t& handle,
                 unsigned& mode, std::string& error) {
  target = path;
  mode = 0;
  DWORD attributes = GetFileAttributesA(path.c_str());
  // Opening for writing without truncating tells a device or pipe (written
  // in place) from a file; a link is followed to what it names.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
      handle = reinterpret_cast<std::intptr_t>(file);
      return Standing::kInPlace;
    }
    // The attributes describe the link itself, while the open handle refers to what it names. The
    // final path is therefore asked of the handle, so that the later rename replaces the named
    // file and leaves the link in place.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      char final_path[MAX_PATH];
      DWORD length = GetFinalPathNameByHandleA(file, final_path, sizeof final_path,
                                               FILE_NAME_NORMALIZED);
      // A result that does not fit is reported as the length it would need, so a value at or above
      // the buffer size means that no usable path was stored.
      if (length == 0 || length >= sizeof final_path) {
        CloseHandle(file);
        error = "cannot write " + path + ": the file its link names cannot be found";
        return Standing::kRefused;
      }
      target = final_path;
    }
    CloseHandle(file);
    return Standing::kRegular;
  }
  // Without attributes nothing was found at the path, so a new file is attempted; if the folder is
  // missing too, creating the temporary reports it.
  if (attributes == INVALID_FILE_ATTRIBUTES) return Standing::kNew;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "cannot write " + path + ": a link to a file that does not exist (name its target)";
    return Standing::kRefused;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "cannot write " + path + ": it is a directory";
    return Standing::kRefused;
  }
  // A file that cannot be opened for writing here: the rename decides.
  return Standing::kRegular;
}
#else
Standing Inspect(const std::string& path, std::string& target, std::intptr_t& handle,
                 unsigned& mode, std::string& error) {
  target = path;
  struct stat info {};
  // lstat describes a link rather than its target, so a dangling link is not mistaken for a free
  // name. Only ENOENT counts as free; other failures, such as a folder that may not be searched,
  // are refused.
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Standing::kNew;
    error = "cannot write " + path + ": " + SystemError();
    return Standing::kRefused;
  }
  if (S_ISLNK(info.st_mode)) {
    // With a null buffer realpath allocates the result, which is freed once it has been copied
    // into `target`.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      error = "cannot write " + path + ": " +
              (errno == ENOENT ? std::string("a symbolic link to a file that does not exist "
                                             "(name its target instead)")
                               : "a symbolic link that cannot be followed: " + SystemError());
      return Standing::kRefused;
    }
    target = resolved;
    std::free(resolved);
    // `info` still describes the link; it is refilled from the target because the type checks, the
    // identity check and `mode` below depend on it.
    if (stat(target.c_str(), &info) != 0) {
      error = "cannot write " + path + ": " + SystemError();
      return Standing::kRefused;
    }
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    // No O_CREAT, no O_TRUNC: the node itself is written. A FIFO's open
    // waits for its reader.
    int file = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
      error = "cannot open " + path + " for writing: " + SystemError();
      return Standing::kRefused;
    }
    struct stat opened {};
    // Another node may have taken the path between stat and open. Equal device and inode numbers
    // show that the opened node is the one whose type was checked.
    if (fstat(file, &opened) != 0 || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino) {
      close(file);
      error = "cannot write " + path + ": it was replaced while being opened";
      return Standing::kRefused;
    }
    handle = file;
    return Standing::kInPlace;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "cannot write " + path + ": it is a directory";
    return Standing::kRefused;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot write " + path + ": neither a regular file, a FIFO nor a device";
    return Standing::kRefused;
  }
  // Just the nine permission bits are kept, for example 0640; Open applies them to the temporary
  // that takes this file's place.
  mode = static_cast<unsigned>(info.st_mode & 0777);
  return Standing::kRegular;
}
#endif

}  // namespace

bool ReadBoundedFile(const std::string& path, std::uint64_t limit, const std::string& what,
                     std::vector<unsigned char>& bytes, std::string& error) {
  bytes.clear();
  std::FILE* file = OpenForReading(path, error);
  if (file == nullptr) return false;
  std::uint64_t size = 0;
  // Refusing by size up front avoids reading the file and lets the message give its exact length.
  // ReadStream still checks the limit, which covers pipes and a file that grows in the meantime.
  if (RegularFileSize(file, size) && size > limit) {
    Close(file);
    error = TooLong(path, size, limit, what);
    return false;
  }
  bool ok = ReadStream(file, path, limit, what, bytes, error);
  Close(file);
  return ok;
}

// mapping_handle_ has a platform-dependent meaning: on Windows it is the handle of the mapping
// object, elsewhere the length that munmap needs. Without a mapping the bytes are in copy_, which
// frees itself.
InputData::~InputData() {
  if (mapping_ == nullptr) return;
#if defined(_WIN32)
  UnmapViewOfFile(mapping_);
  CloseHandle(reinterpret_cast<HANDLE>(mapping_handle_));
#else
  munmap(mapping_, static_cast<std::size_t>(mapping_handle_));
#endif
}

// On success data() points into the mapping or into copy_, so it must not be used after this
// object is destroyed. An empty input succeeds with size() 0.
bool InputData::Open(const std::string& path, std::uint64_t limit, const std::string& what,
                     std::string& error) {
  std::FILE* file = OpenForReading(path, error);
  if (file == nullptr) return false;
  std::uint64_t size = 0;
  bool regular = RegularFileSize(file, size);
  if (regular && size > limit) {
    Close(file);
    error = TooLong(path, size, limit, what);
    return false;
  }
  // A file of exactly 1 MiB (1048576 bytes) is still copied; one byte more and it is mapped. Empty
  // files, which cannot be mapped, therefore never get here.
  if (regular && size > kMapThreshold) {
#if defined(_WIN32)
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view == nullptr) {
      if (mapping != nullptr) CloseHandle(mapping);
      Close(file);
      error = "cannot map " + path + " (" + std::to_string(size) +
              " bytes) into memory: too large for this process";
      return false;
    }
    mapping_handle_ = reinterpret_cast<std::uintptr_t>(mapping);
#else
    void* view =
        mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fileno(file), 0);
    if (view == MAP_FAILED) {
      Close(file);
      error = "cannot map " + path + " (" + std::to_string(size) + " bytes): " + SystemError();
      return false;
    }
    mapping_handle_ = static_cast<std::uintptr_t>(size);
#endif
    // The view keeps the file's content reachable by itself, so the stream can be closed while the
    // mapping stays in use.
    Close(file);
    mapping_ = view;
    data_ = static_cast<const unsigned char*>(view);
    size_ = static_cast<std::size_t>(size);
    return true;
  }
  // Streams are held in memory: bounded by what a process can hold too.
  std::uint64_t bound = regular || limit < kMaxStreamLength ? limit : kMaxStreamLength;
  // The message has to explain the bound that was applied. A pipe with a 4 GiB limit is cut to 64
  // MiB, so the text advises a regular file; when the caller's own limit applies, its `what` is
  // used.
  std::string reason = bound == limit ? what
                                      : "standard input and other streams are held in memory; "
                                        "give a regular file for a longer input";
  bool ok = ReadStream(file, path, bound, reason, copy_, error);
  Close(file);
  data_ = copy_.data();
  size_ = copy_.size();
  return ok;
}

// Ownership of the handle and the temporary passes to the new object. Resetting both in `other`
// keeps its destructor from closing the handle or deleting the file that this object will commit.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      handle_(other.handle_),
      in_place_(other.in_place_),
      committed_(other.committed_) {
  other.handle_ = -1;
  other.temporary_.clear();
}

OutputFile::~OutputFile() { Abandon(); }

// Expects a fresh object with handle_ at -1, since the creation loop below runs only while no
// handle is held. Standard output needs no handle, and an in-place target leaves temporary_ empty
// so that Abandon cannot remove the device.
bool OutputFile::Open(const std::string& path, bool exclusive_private, std::string& error) {
  path_ = path;
  if (standard()) return true;
  unsigned mode = 0;
  Standing standing = Inspect(path, target_, handle_, mode, error);
  if (standing == Standing::kRefused) return false;
  if (standing == Standing::kInPlace) {
    in_place_ = true;
    return true;
  }
  if (standing == Standing::kRegular && exclusive_private) {
    error = "cannot create " + path + ": it exists already";
    return false;
  }
  // Repeats only when the random name is already taken. An exclusive file has a fixed name, so its
  // first failure returns.
  for (int attempt = 0; attempt < 8 && handle_ == -1; ++attempt) {
    temporary_ = exclusive_private ? target_ : target_ + ".velkor-" + RandomSuffix() + ".tmp";
#if defined(_WIN32)
    // A private file gets a protected access list that grants its owner
    // alone; where that cannot be built, the folder's permissions apply.
    SECURITY_ATTRIBUTES owner_only{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    std::string user = exclusive_private ? CurrentUserSid() : std::string();
    if (!user.empty()) {
      std::string descriptor = "D:P(A;;FA;;;" + user + ")";
      ConvertStringSecurityDescriptorToSecurityDescriptorA(
          descriptor.c_str(), SDDL_REVISION_1, &owner_only.lpSecurityDescriptor, nullptr);
    }
    // CREATE_NEW fails on an existing name instead of opening it, and share mode 0 keeps other
    // openers out until the handle is closed.
    HANDLE file = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0,
                              owner_only.lpSecurityDescriptor != nullptr ? &owner_only : nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved at once, because LocalFree below may change the last error.
    DWORD reason = GetLastError();
    if (owner_only.lpSecurityDescriptor != nullptr) LocalFree(owner_only.lpSecurityDescriptor);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
    } else if (exclusive_private || reason != ERROR_FILE_EXISTS) {
      error = "cannot create " + path + (reason == ERROR_FILE_EXISTS ? ": it exists already" : "");
      // temporary_ must be emptied: for an exclusive file it names the target itself, and Abandon
      // would otherwise delete the file that already stood there.
      temporary_.clear();
      return false;
    }
#else
    // O_EXCL makes the open fail on any existing name, a symbolic link included. The umask can
    // narrow 0666, whereas fchmod below ignores it: replacing a 0664 file under umask 022 creates
    // 0644 and then restores 0664.
    int file = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exclusive_private ? 0600 : 0666);
    if (file >= 0) {
      // The file it replaces keeps its permissions.
      if (standing == Standing::kRegular) fchmod(file, static_cast<mode_t>(mode));
      handle_ = file;
    } else if (exclusive_private || errno != EEXIST) {
      error =
          "cannot create " + path + ": " +
          (exclusive_private && errno == EEXIST ? std::string("it exists already") : SystemError());
      temporary_.clear();
      return false;
    }
#endif
  }
  if (handle_ == -1) {
    error = "cannot create a temporary file beside " + path;
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Commit(const std::vector<unsigned char>& bytes, std::string& error) {
  if (standard()) {
    // Text already buffered is flushed first, so that it still goes out in the mode it was written
    // under.
    std::fflush(stdout);
    SetBinary(stdout);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
              std::fflush(stdout) == 0;
    if (!ok) error = "cannot write standard output";
    committed_ = ok;
    return ok;
  }
  // Also reached on a second Commit or one after Abandon, since both leave handle_ at -1.
  if (handle_ == -1) {
    error = "cannot write " + path_ + ": not open";
    return false;
  }
  bool ok = true;
#if defined(_WIN32)
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  DWORD written = 0;
  ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
       written == bytes.size() && (in_place_ || FlushFileBuffers(file));
  // CloseHandle comes first in the expression so that it runs even when the write failed; handle_
  // is then reset so that Abandon does not close it again.
  ok = CloseHandle(file) && ok;
  handle_ = -1;
  if (ok && !in_place_ && temporary_ != target_) {
    ok = MoveFileExA(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
#else
  int file = static_cast<int>(handle_);
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // write may take only part of the data, so `done` advances by what was accepted. An
    // interruption by a signal before any byte was taken is simply retried.
    ssize_t written = write(file, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(written);
  }
  // A FIFO or character device has nothing to flush (EINVAL).
  if (ok && fsync(file) != 0 && !(in_place_ && errno == EINVAL)) ok = false;
  // Captured before close, which may set errno itself. If only close fails, `reason` is still
  // empty here and is filled in further down.
  std::string reason = ok ? std::string() : SystemError();
  ok = close(file) == 0 && ok;
  handle_ = -1;
  // The data was synced before this point, so the target's name is not moved onto bytes that are
  // still unwritten. An exclusive file already has its final name and needs no rename.
  if (ok && !in_place_ && temporary_ != target_) {
    ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!ok) reason = SystemError();
  }
  if (!ok && reason.empty()) reason = SystemError();
#endif
  if (!ok) {
    Abandon();
#if defined(_WIN32)
    error = "cannot write " + path_;
#else
    error = "cannot write " + path_ + ": " + reason;
#endif
    return false;
  }
  committed_ = true;
  // With temporary_ empty, the destructor cannot remove an exclusive file, whose temporary name is
  // also its final one.
  temporary_.clear();
  return true;
}

bool OutputFile::Commit(const std::string& text, std::string& error) {
  return Commit(std::vector<unsigned char>(text.begin(), text.end()), error);
}

// Safe to repeat, because each step clears what it has released. The handle is closed before the
// removal: Windows would not delete a file held open without sharing.
void OutputFile::Abandon() {
  if (handle_ != -1) {
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    close(static_cast<int>(handle_));
#endif
    handle_ = -1;
  }
  if (!temporary_.empty() && !committed_) std::remove(temporary_.c_str());
  temporary_.clear();
}

}  // namespace velkor_tool
