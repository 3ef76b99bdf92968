#include "tools/bridge_token.h"

#include <cstdint>

#include "bridge/velkor4_bridge.h"
#include "include/velkor_sim_status.h"
#include "tools/module_probe.h"

namespace velkor_tool {
namespace {

// Plain C calling convention on every platform (not the driver entries').
using BridgeTokenEntry = std::uint32_t (*)(std::uint32_t device, char* buffer, std::uint32_t size);

BridgeTokenEntry Entry(unsigned port) {
  return reinterpret_cast<BridgeTokenEntry>(LoadedModuleEntry(port, VELKOR_BRIDGE_TOKEN_ENTRY));
}

}  // namespace

bool IsBridgeRow(unsigned port) { return Entry(port) != nullptr; }

BridgeToken BridgeTokenOfPort(unsigned port) {
  BridgeToken token;
  BridgeTokenEntry entry = Entry(port);
  if (entry == nullptr) return token;
  // A label of at most 32 bytes, a tab and a module path.
  char text[4096] = {};
  if (entry(port % 10, text, sizeof text) != VELKOR_SIM_OK) return token;
  std::string line(text);
  std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return token;
  token.configured = true;
  token.label = line.substr(0, tab);
  token.module = line.substr(tab + 1);
  return token;
}

}  // namespace velkor_tool
