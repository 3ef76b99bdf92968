/*
 * Works out the port numbers that C_Initialize turns into slots, falling back to a built-in list
 * when no file is found or the file names no port. load_slot_ports drives it: config_path picks
 * the user's path, read_config hands chunks of up to 4096 bytes to SlotLines::feed, and finish()
 * closes the last line. A parse fault is not read_config's result: it waits in the parser's
 * reason(), which must be looked at before finish() is called.
 */
#include "pkcs11/config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace p11 {
namespace {

#if !defined(VELKOR4_SYSTEM_CONFIG)
#define VELKOR4_SYSTEM_CONFIG "/etc/velkor4/pkcs11.conf"
#endif

// Order matters: C_Initialize gives ports[i] to slot i, so when both ports are kept, 40 is slot 0
// and 41 is slot 1.
constexpr unsigned kDefaultPorts[] = {40, 41};
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

#if defined(_WIN32)
const char* variable(const char* name) { return std::getenv(name); }
#else
// A process with raised rights (setuid, setgid, file capabilities) takes no
// file from the user who started it.
const char* variable(const char* name) { return secure_getenv(name); }
#endif

// `named` makes the caller treat a missing file as an error; a variable set to the empty string
// counts as unset. An empty result means there is no user's path to try.
std::string config_path(bool& named) {
  const char* given = variable("VELKOR4_PKCS11_CONFIG");
  named = given != nullptr && given[0] != '\0';
  if (named) return given;
#if defined(_WIN32)
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && appdata[0] != '\0') {
    return std::string(appdata) + "\\velkor4\\pkcs11.conf";
  }
#else
  const char* xdg = variable("XDG_CONFIG_HOME");
  // A relative base is passed over, so that this path does not depend on the working directory.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velkor4/pkcs11.conf";
  const char* home = variable("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/velkor4/pkcs11.conf";
#endif
  return {};
}

bool parse_port(const std::string& word, unsigned& port) {
  // Two digits at most keep the value within 99, so it cannot overflow. "41" gives 4, then 4 * 10
  // + 1 = 41; "07" gives 7; "+7" and "100" are refused, and port is then left as it was.
  if (word.empty() || word.size() > 2) return false;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  port = value;
  return true;
}

// Reads the file line by line as it comes: a comment is dropped as it is
// read, so that a long one costs no memory, and only the text before it is
// kept (at most kMaxLineText bytes).
class SlotLines {
 public:
  explicit SlotLines(std::vector<unsigned>& ports) : ports_(ports) { ports_.clear(); }

  // Chunks may split a line anywhere, since text_, in_comment_ and line_ carry over between calls.
  // After false the parser stays at the faulty line: feed it no more and do not call finish().
  bool feed(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      char c = data[i];
      if (c == '\n') {
        if (!end_line()) return false;
        continue;
      }
      if (in_comment_) continue;
      if (c == '#') {
        in_comment_ = true;
        continue;
      }
      // Tested after the newline and '#', so 1024 bytes of text followed by either still pass; one
      // more text byte is refused. A byte-order mark counts too, as it is removed only at the
      // line's end.
      if (text_.size() == kMaxLineText) {
        reason_ = "the line is longer than " + std::to_string(kMaxLineText) +
                  " characters before any comment";
        return false;
      }
      text_.push_back(c);
    }
    return true;
  }
  // The last line, which may lack its newline.
  bool finish() { return end_line(); }

  unsigned line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  bool end_line() {
    if (line_ == 1 && text_.compare(0, 3, kByteOrderMark) == 0) text_.erase(0, 3);
    bool ok = parse_line(text_);
    // line_ stays on the refused line, so that line() can name it.
    if (!ok) return false;
    text_.clear();
    in_comment_ = false;
    ++line_;
    return true;
  }

  bool parse_line(const std::string& text) {
    std::istringstream words(text);
    std::string key, value, extra;
    // A blank or comment-only line is no fault. Splitting at whitespace also swallows the '\r' of
    // a CRLF ending.
    if (!(words >> key)) return true;
    if (key != "slot") {
      reason_ = "expected \"slot PORT\", found \"" + key + "\"";
      return false;
    }
    if (!(words >> value)) {
      reason_ = "\"slot\" without a port number";
      return false;
    }
    if (words >> extra) {
      reason_ = "one port per \"slot\" line, found \"" + extra + "\" after " + value;
      return false;
    }
    unsigned port = 0;
    if (!parse_port(value, port)) {
      reason_ = "port \"" + value + "\" is not a number from 0 to 99";
      return false;
    }
    // Compares numbers, not spelling: "7" after "07" is a duplicate.
    for (unsigned seen : ports_) {
      if (seen == port) {
        reason_ = "port " + value + " has a slot already";
        return false;
      }
    }
    // C_Finalize locks exactly kMaxSlots slots, so a longer list would have slots outside its
    // locking.
    if (ports_.size() == kMaxSlots) {
      reason_ = "more than " + std::to_string(kMaxSlots) + " slots";
      return false;
    }
    ports_.push_back(port);
    return true;
  }

  std::vector<unsigned>& ports_;
  std::string text_;
  bool in_comment_ = false;
  unsigned line_ = 1;
  std::string reason_;
};

// Reads the file into the parser. A FIFO, device or directory is refused
// before anything is read from it (and a FIFO's open never waits for a
// writer). False with `message` set, or with `missing` when nothing is there.
#if defined(_WIN32)
bool read_config(const std::string& path, SlotLines& lines, bool& missing, std::string& message) {
  missing = false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    message = path + ": a directory, not a configuration file";
    return false;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    message = path + ": cannot be opened (error " + std::to_string(error) + ")";
    return false;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    message = path + ": a pipe or device, not a configuration file";
    return false;
  }
  char chunk[4096];
  DWORD got = 0;
  bool ok = true;
  // End of file is a successful read of 0 bytes. When feed() refuses, ok stays true and so does
  // the result; the fault is in lines.reason().
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) {
    if (!lines.feed(chunk, got)) break;
  }
  CloseHandle(file);
  if (!ok) {
    message = path + ": cannot be read";
    return false;
  }
  return true;
}
#else
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool read_config(const std::string& path, SlotLines& lines, bool& missing, std::string& message) {
  missing = false;
  int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    missing = errno == ENOENT;
    message = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced in between.
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    message = path + ": " + kind_of(info.st_mode) + ", not a configuration file";
    close(file);
    return false;
  }
  char chunk[4096];
  ssize_t got = 0;
  for (;;) {
    got = read(file, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !lines.feed(chunk, static_cast<std::size_t>(got))) break;
  }
  // Saved because close() may change errno; used only after a failed read.
  int reason = errno;
  close(file);
  if (got < 0) {
    message = path + ": " + std::strerror(reason);
    return false;
  }
  return true;
}
#endif

}  // namespace

bool parse_slot_ports(const std::string& text, std::vector<unsigned>& ports, unsigned& line,
                      std::string& reason) {
  SlotLines lines(ports);
  bool ok = lines.feed(text.data(), text.size()) && lines.finish();
  line = lines.line();
  reason = lines.reason();
  if (!ok) ports.clear();
  return ok;
}

bool parse_slot_ports(const std::string& text, std::vector<unsigned>& ports) {
  unsigned line = 0;
  std::string reason;
  return parse_slot_ports(text, ports, line, reason);
}

bool load_slot_ports(std::vector<unsigned>& ports, bool& defaults, std::string& message) {
  ports.assign(std::begin(kDefaultPorts), std::end(kDefaultPorts));
  defaults = true;
  bool named = false;
  std::string path = config_path(named);
  std::vector<unsigned> read;
  SlotLines lines(read);
  // Starts true so that an empty path goes the same way as a file that is not there.
  bool missing = true;
  if (!path.empty() && !read_config(path, lines, missing, message)) {
    if (missing && named) message += " (named by VELKOR4_PKCS11_CONFIG)";
    // A user's file that exists but cannot be read stops here instead of giving way to the
    // system's.
    if (!missing || named) return false;
  }
#if !defined(_WIN32)
  // The usual places may be empty: after the user's file, the system's.
  if (missing && !named) {
    path = VELKOR4_SYSTEM_CONFIG;
    if (!read_config(path, lines, missing, message) && !missing) return false;
  }
#endif
  if (missing && !named) {
    message.clear();
    return true;
  }
  // The order counts: after a refusal in feed(), finish() would parse the kept text again and
  // could replace the reason.
  if (!lines.reason().empty() || !lines.finish()) {
    message = path + ":" + std::to_string(lines.line()) + ": " + lines.reason();
    return false;
  }
  // A file without slot lines (the system's as shipped: comments only)
  // leaves the choice to the defaults.
  defaults = read.empty();
  if (!defaults) ports = read;
  return true;
}

bool load_slot_ports(std::vector<unsigned>& ports, std::string& message) {
  bool defaults = false;
  return load_slot_ports(ports, defaults, message);
}

}  // namespace p11
