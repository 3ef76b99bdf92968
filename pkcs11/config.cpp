#include "pkcs11/config.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace p11 {
namespace {

constexpr unsigned kDefaultPorts[] = {40, 41};

std::string config_path(bool& named) {
  const char* given = std::getenv("VELKOR4_PKCS11_CONFIG");
  named = given != nullptr && given[0] != '\0';
  if (named) return given;
#if defined(_WIN32)
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && appdata[0] != '\0') {
    return std::string(appdata) + "\\velkor4\\pkcs11.conf";
  }
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velkor4/pkcs11.conf";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/velkor4/pkcs11.conf";
#endif
  return {};
}

bool parse_port(const std::string& word, unsigned& port) {
  if (word.empty() || word.size() > 2) return false;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  port = value;
  return true;
}

}  // namespace

bool parse_slot_ports(const std::string& text, std::vector<unsigned>& ports) {
  ports.clear();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string::size_type hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key, value, extra;
    if (!(words >> key)) continue;
    if (key != "slot" || !(words >> value) || (words >> extra)) return false;
    unsigned port = 0;
    if (!parse_port(value, port)) return false;
    for (unsigned seen : ports) {
      if (seen == port) return false;
    }
    if (ports.size() == kMaxSlots) return false;
    ports.push_back(port);
  }
  return true;
}

bool load_slot_ports(std::vector<unsigned>& ports) {
  ports.assign(std::begin(kDefaultPorts), std::end(kDefaultPorts));
  bool named = false;
  std::string path = config_path(named);
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A file named on purpose must be there; the usual place may be empty.
  if (file == nullptr) return !named;
  std::string text;
  char chunk[512];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < 65536) {
    text.append(chunk, n);
  }
  bool read_ok = std::ferror(file) == 0 && text.size() < 65536;
  std::fclose(file);
  return read_ok && parse_slot_ports(text, ports);
}

}  // namespace p11
