// The bridge's configuration on Windows: a module is named from a drive's
// root; anything the loader would search for, or look up from the current
// drive or folder, is refused.
#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge_config.h"

namespace {

using bridge::DeviceLine;
using bridge::kDevices;
using bridge::ParseConfig;

TEST(BridgeConfigWindows, ModulePaths) {
  const struct {
    const char* path;
    bool taken;
  } cases[] = {
      {"C:\\tokens\\softhsm2.dll", true},
      {"z:/tokens/softhsm2.dll", true},
      {"softhsm2.dll", false},           // searched for by the loader
      {"C:softhsm2.dll", false},         // the current folder of drive C
      {"\\tokens\\softhsm2.dll", false},  // the current drive
      {".\\softhsm2.dll", false},
      {"/usr/lib/softhsm2.dll", false},
      {"1:\\tokens\\softhsm2.dll", false},
  };
  for (const auto& c : cases) {
    DeviceLine lines[kDevices];
    std::string text = std::string("device 2 module ") + c.path + " token T\n";
    EXPECT_EQ(ParseConfig(text, lines), c.taken) << c.path;
    EXPECT_EQ(lines[2].module, c.taken ? std::string(c.path) : std::string()) << c.path;
  }
}

}  // namespace
