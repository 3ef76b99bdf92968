// The bridge's configuration: which PKCS#11 module and token serve each
// device byte. A text file, velkor4-bridge.conf beside the module or the file
// named by VELKOR4_BRIDGE_CONFIG, one line per device byte:
//   device N module PATH token LABEL      (# starts a comment)
// PATH is absolute (nothing is loaded from the current directory); LABEL is
// the token's label, the rest of the line. The file names code to load, so
// it must be a regular file that no other account may write; in a process
// with raised rights (setuid, setgid, file capabilities) the variable is not
// honoured.
#pragma once

#include <string>

namespace bridge {

constexpr const char* kConfigVariable = "VELKOR4_BRIDGE_CONFIG";
constexpr const char* kConfigFileName = "velkor4-bridge.conf";
constexpr unsigned kDevices = 10;
constexpr std::size_t kTokenLabelBytes = 32;

struct DeviceLine {
  std::string module;  // empty: no line for the device
  std::string token;
};

// An absolute path: from the root, or on Windows from a drive's root.
bool IsAbsolutePath(const std::string& path);
// The configuration file's path: the variable, else beside this module;
// empty when there is none (a relative path in the variable is none).
std::string ConfigPath();
// Parses a whole file. False for a file that has a line not understood, a
// device named twice, a relative module path or a label longer than a
// token's; lines holds the devices named.
bool ParseConfig(const std::string& text, DeviceLine (&lines)[kDevices]);
// Reads one file and parses it; false when it cannot be read or parsed,
// is not a regular file, is larger than a configuration or may be written
// by another account (fault then says why).
bool ReadConfigFile(const std::string& path, DeviceLine (&lines)[kDevices], std::string& fault);
// ReadConfigFile of ConfigPath(), with one line on standard error naming
// the file and the fault.
bool ReadConfig(DeviceLine (&lines)[kDevices]);

}  // namespace bridge
