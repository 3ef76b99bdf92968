#include "bridge/bridge_config.h"
#include "sim/environment.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "bridge/token_report.h"

namespace bridge {

namespace {

constexpr std::size_t kMaxConfigBytes = 64 * 1024;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

#if defined(_WIN32)
// The file's bytes, from a regular file (not a link or a device) no larger
// than a configuration.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& fault) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    fault = "cannot be found (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    fault = "not a regular file";
    return false;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fault = "cannot be opened (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size);
  if (!ok) fault = "not a regular file";
  if (ok && size.QuadPart > static_cast<LONGLONG>(kMaxConfigBytes)) {
    fault = "larger than a configuration";
    ok = false;
  }
  while (ok) {
    char chunk[4096];
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
      fault = "cannot be read (error " + std::to_string(GetLastError()) + ")";
      ok = false;
    }
    if (!ok || got == 0) break;
    text.append(chunk, got);
    if (text.size() > kMaxConfigBytes) {
      fault = "larger than a configuration";
      ok = false;
    }
  }
  CloseHandle(file);
  return ok;
}
#endif

bool ParseLine(const std::string& line, DeviceLine (&lines)[kDevices]) {
  std::istringstream words(line);
  std::string device, number, module, path, token;
  if (!(words >> device >> number >> module >> path >> token)) return false;
  if (device != "device" || module != "module" || token != "token") return false;
  if (number.size() != 1 || number[0] < '0' || number[0] > '9') return false;
  if (!IsAbsolutePath(path)) return false;
  std::string rest;
  std::getline(words, rest);
  std::string label = Trim(rest);
  if (label.empty() || label.size() > kTokenLabelBytes) return false;
  DeviceLine& entry = lines[number[0] - '0'];
  if (!entry.module.empty()) return false;  // named twice
  entry.module = path;
  entry.token = label;
  return true;
}

}  // namespace

bool IsAbsolutePath(const std::string& path) {
#if defined(_WIN32)
  return path.size() >= 3 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
#else
  return !path.empty() && path[0] == '/';
#endif
}

std::string ConfigPath() {
  std::string named = sim::EnvironmentValue(kConfigVariable);
  // Nothing is read from the current directory: a relative name is no file.
  if (!named.empty()) return IsAbsolutePath(named) ? named : std::string();
  std::string module;
#if defined(_WIN32)
  HMODULE self = nullptr;
  char buffer[MAX_PATH] = {};
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&ConfigPath), &self)) {
    return std::string();
  }
  DWORD length = GetModuleFileNameA(self, buffer, sizeof(buffer));
  if (length == 0 || length >= sizeof(buffer)) return std::string();
  module.assign(buffer, length);
  std::size_t slash = module.find_last_of("\\/");
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ConfigPath), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  module = info.dli_fname;
  std::size_t slash = module.find_last_of('/');
#endif
  // A module loaded by a relative name (or none) gives no place for the
  // file: the current directory is never used.
  if (slash == std::string::npos || !IsAbsolutePath(module)) return std::string();
  std::string beside = module.substr(0, slash + 1) + kConfigFileName;
#if defined(VELKOR4_BRIDGE_SYSTEM_CONFIG)
  // An installed bridge: the system's file when none stands beside it.
  if (access(beside.c_str(), F_OK) != 0 && errno == ENOENT) return VELKOR4_BRIDGE_SYSTEM_CONFIG;
#endif
  return beside;
}

bool ParseConfig(const std::string& text, DeviceLine (&lines)[kDevices]) {
  for (DeviceLine& line : lines) line = DeviceLine();
  std::istringstream input(text);
  std::string line;
  while (std::getline(input, line)) {
    std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    if (Trim(line).empty()) continue;
    if (!ParseLine(line, lines)) {
      for (DeviceLine& entry : lines) entry = DeviceLine();
      return false;
    }
  }
  return true;
}

bool ReadConfigFile(const std::string& path, DeviceLine (&lines)[kDevices], std::string& fault) {
  for (DeviceLine& line : lines) line = DeviceLine();
  if (!IsAbsolutePath(path)) {
    fault = "not an absolute path";
    return false;
  }
#if defined(_WIN32)
  // Where it lives (beside the module, in a folder only administrators
  // may write) is what keeps other accounts from writing it.
  std::string text;
  if (!ReadWholeFile(path, text, fault)) return false;
#else
  // O_NONBLOCK: a FIFO in the file's place never holds the open.
  int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    fault = std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = fstat(file, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    fault = "not a regular file";
    ok = false;
  } else if (ok && info.st_size > static_cast<off_t>(kMaxConfigBytes)) {
    fault = "larger than a configuration";
    ok = false;
  } else if (ok && ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                    (info.st_uid != 0 && info.st_uid != geteuid()))) {
    // It names code that this process loads.
    fault = "other accounts may write it";
    ok = false;
  }
  std::string text;
  while (ok) {
    char chunk[4096];
    ssize_t got = read(file, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fault = std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > kMaxConfigBytes) {
      fault = "larger than a configuration";
      ok = false;
    }
  }
  close(file);
  if (!ok) return false;
#endif
  if (!ParseConfig(text, lines)) {
    fault = "a line is not \"device N module /PATH token LABEL\"";
    return false;
  }
  return true;
}

bool ReadConfig(DeviceLine (&lines)[kDevices]) {
  std::string path = ConfigPath();
  if (path.empty()) {
    for (DeviceLine& line : lines) line = DeviceLine();
    std::string named = sim::EnvironmentValue(kConfigVariable);
    if (!named.empty()) {
      ReportFault(std::string("configuration ") + named + ": " + kConfigVariable +
                  " must name an absolute path");
    }
    return false;
  }
  std::string fault;
  if (ReadConfigFile(path, lines, fault)) return true;
  ReportFault("configuration " + path + ": " + fault);
  return false;
}

}  // namespace bridge
