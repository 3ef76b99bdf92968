// The token bridge's rows: a loaded driver module that exports
// VelkorBridgeToken is the bridge, and that entry names the token and the
// PKCS#11 module that its configuration gives each device byte.
#ifndef VELKOR_TOOL_BRIDGE_TOKEN_H
#define VELKOR_TOOL_BRIDGE_TOKEN_H

#include <string>

namespace velkor_tool {

struct BridgeToken {
  bool configured = false;  // false: the configuration has no line for the device
  std::string label;
  std::string module;
};

// Whether the library has loaded the bridge for the port's row.
bool IsBridgeRow(unsigned port);
// The token of the port's device, from the bridge's configuration only (no
// token module is loaded).
BridgeToken BridgeTokenOfPort(unsigned port);

}  // namespace velkor_tool

#endif
