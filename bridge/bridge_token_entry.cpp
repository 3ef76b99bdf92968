// VelkorBridgeToken (velkor4_bridge.h): the configured token of a device.
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge/bridge_config.h"
#include "sim/sim_status.h"

#if defined(_WIN32)
#define BRIDGE_EXPORT extern "C"  // exported by velkor4-bridge.def
#else
#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

BRIDGE_EXPORT std::uint32_t VelkorBridgeToken(
    std::uint32_t device, char* buffer, std::uint32_t size) {
  if (buffer == nullptr) return sim::kNullArgument;
  if (device >= bridge::kDevices) return sim::kOutOfRange;
  bridge::DeviceLine lines[bridge::kDevices];
  if (!bridge::ReadConfig(lines) || lines[device].module.empty()) return sim::kDeviceNotOpen;
  std::string text = lines[device].token + '\t' + lines[device].module;
  if (text.size() >= size) return sim::kOutOfRange;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return sim::kOk;
}
