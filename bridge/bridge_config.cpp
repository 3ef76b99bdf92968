#include "bridge/bridge_config.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <sstream>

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

// An absolute path: from the root, or on Windows from a drive's root.
bool IsAbsolute(const std::string& path) {
#if defined(_WIN32)
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
#else
  return !path.empty() && path[0] == '/';
#endif
}

bool ParseLine(const std::string& line, DeviceLine (&lines)[kDevices]) {
  std::istringstream words(line);
  std::string device, number, module, path, token;
  if (!(words >> device >> number >> module >> path >> token)) return false;
  if (device != "device" || module != "module" || token != "token") return false;
  if (number.size() != 1 || number[0] < '0' || number[0] > '9') return false;
  if (!IsAbsolute(path)) return false;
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

std::string ConfigPath() {
  const char* named = std::getenv(kConfigVariable);
  if (named != nullptr && named[0] != '\0') return named;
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
  // A module found without a folder gives no place for the file: the
  // current directory is never used.
  if (slash == std::string::npos) return std::string();
  return module.substr(0, slash + 1) + kConfigFileName;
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

bool ReadConfig(DeviceLine (&lines)[kDevices]) {
  std::string path = ConfigPath();
  if (path.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0 && text.size() <= kMaxConfigBytes) {
    text.append(chunk, got);
  }
  bool ok = std::ferror(file) == 0 && text.size() <= kMaxConfigBytes;
  std::fclose(file);
  return ok && ParseConfig(text, lines);
}

}  // namespace bridge
