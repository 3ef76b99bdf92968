// The bridge's configuration file: which lines it takes and which it refuses.
#include "bridge/bridge_config.h"

#include <gtest/gtest.h>

namespace {

using bridge::DeviceLine;
using bridge::kDevices;
using bridge::ParseConfig;

// Gives configuration texts straight to ParseConfig, first good ones and then one broken rule at a
// time, and ends with the choice of path in ConfigPath and a failed ReadConfig. An entry with an
// empty module means that the device has no line. Only the last test touches the process
// environment, and it unsets the variable before it checks the default path.
TEST(BridgeConfig, LinesCommentsAndLabels) {
  DeviceLine lines[kDevices];
  // Device 0 has blanks after its label; device 7 has extra blanks between words and a CR LF
  // ending. Outer blanks are dropped, while the one inside "My Token" stays.
  ASSERT_TRUE(
      ParseConfig("# tokens of this machine\n"
                  "\n"
                  "device 0 module /usr/lib/a.so token My Token   \n"
                  "  device 7  module /opt/b.so  token  PIV #2 slot # a comment\r\n",
                  lines));
  EXPECT_EQ(lines[0].module, "/usr/lib/a.so");
  EXPECT_EQ(lines[0].token, "My Token");
  EXPECT_EQ(lines[7].module, "/opt/b.so");
  EXPECT_EQ(lines[7].token, "PIV");  // '#' starts a comment, also inside a label
  for (unsigned device : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u}) {
    EXPECT_TRUE(lines[device].module.empty()) << device;
  }
}

TEST(BridgeConfig, RefusedFiles) {
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"relative module path", "device 0 module softhsm.so token T\n"},
      {"module in the current directory", "device 0 module ./softhsm.so token T\n"},
      {"device above 9", "device 10 module /a.so token T\n"},
      {"device not a digit", "device x module /a.so token T\n"},
      {"no label", "device 0 module /a.so token\n"},
      {"label longer than a token's",
       "device 0 module /a.so token 123456789012345678901234567890123\n"},
      {"device named twice", "device 1 module /a.so token T\ndevice 1 module /b.so token U\n"},
      {"unknown word", "device 0 library /a.so token T\n"},
      {"words out of order", "device 0 token T module /a.so\n"},
      {"a line not understood after good ones", "device 0 module /a.so token T\nslot 40\n"},
  };
  for (const auto& c : cases) {
    // In the last case the line for device 0 is accepted before "slot 40" fails, so its empty
    // entry shows that ParseConfig clears what it had already stored.
    DeviceLine lines[kDevices];
    EXPECT_FALSE(ParseConfig(c.text, lines)) << c.what;
    // A refused file serves no device at all.
    EXPECT_TRUE(lines[0].module.empty()) << c.what;
  }
  // The limit itself is allowed: this label has 32 characters, the refused one above 33.
  DeviceLine lines[kDevices];
  EXPECT_TRUE(ParseConfig("device 0 module /a.so token 12345678901234567890123456789012\n", lines))
      << "a label of 32 characters";
}

TEST(BridgeConfig, FileNamedByTheVariable) {
  // ConfigPath returns the variable's value without looking for the file; only ReadConfig finds
  // that it cannot be opened.
  setenv(bridge::kConfigVariable, "/nonexistent/velkor4-bridge.conf", 1);
  EXPECT_EQ(bridge::ConfigPath(), "/nonexistent/velkor4-bridge.conf");
  DeviceLine lines[kDevices];
  EXPECT_FALSE(bridge::ReadConfig(lines)) << "a file that cannot be read";
  unsetenv(bridge::kConfigVariable);
  // Otherwise the file beside the module (here: this program).
  std::string path = bridge::ConfigPath();
  // The expected ending is 20 characters long. A shorter path must stop the test here, because
  // path.size() - 20 would wrap around.
  ASSERT_GE(path.size(), std::string("/velkor4-bridge.conf").size());
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(path.substr(path.size() - 20), "/velkor4-bridge.conf");
}

}  // namespace
