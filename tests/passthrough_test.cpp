// The eight exports that hand one request to one driver entry point.
#include <functional>

#include "tests/support/velkor_test.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// Checks exports that turn one call into one driver call, with the port replaced by a device byte.
// A row holds a call, the driver slot it must reach and the arguments that must arrive there. The
// tests run the same rows against an open port, against several driver answers and against ports
// that are not open. ReadTMdata is tested apart from the rows because it fills buffers of the
// caller.
struct PassThroughCase {
  const char* name;
  std::uint32_t slot;
  std::function<VK_RESULT(const Api&, unsigned port)> call;
  std::vector<std::uint32_t> expectedArgs;  // before the device byte; pointers not compared
};

// Inputs for narrowed parameters have bits set above the kept width, so passing them whole would
// show: 0x1FF must arrive as 0xFF and 0x280 as 0x80.
std::vector<PassThroughCase> Cases() {
  return {
      {"ResetIC", resetICcard, [](const Api& a, unsigned p) { return a.ResetIC(0x11223344, 0xFFFFFFFF, p); },
       {0x11223344, 0xFFFFFFFF}},
      {"GetICSerialNum", GetICCSN, [](const Api& a, unsigned p) { return a.GetICSerialNum(0xCAFEF00D, p); },
       {0xCAFEF00D}},
      {"SelectICDF", selectDF, [](const Api& a, unsigned p) { return a.SelectICDF(0xABCD3F00, p); },
       {0x3F00}},  // only the low 16 bits
      {"ICExternAuth", ICExternalAuthenticion, [](const Api& a, unsigned p) { return a.ICExternAuth(p); }, {}},
      {"GetICR", GetChallenge, [](const Api& a, unsigned p) { return a.GetICR(0x1208, 0x80000001, p); },
       {0x08, 0x80000001}},  // first argument narrowed to 8 bits
      {"GetReaderStatus", initAC,
       [](const Api& a, unsigned p) { return a.GetReaderStatus(1, 0x200, 0x30000, 0x4000000, 0xFFFFFFFF, p); },
       {1, 0x200, 0x30000, 0x4000000, 0xFFFFFFFF}},
      {"WriteTMdata", writeACdata, [](const Api& a, unsigned p) { return a.WriteTMdata(0x1FF, 0x280, 0xFFFFFF01, p); },
       {0xFF, 0x80, 0xFFFFFF01}},  // two narrowed, the third whole
  };
}

class PassThrough : public VelkorTest {};

TEST_F(PassThrough, ArgumentsAreNarrowedAndDeviceByteComesLast) {
  Open(47);
  for (const PassThroughCase& c : Cases()) {
    // Drops the previous row's call, so that the count of one below speaks for this row alone.
    Driver(47).Reset();
    EXPECT_EQ(c.call(api, 47), VK_OK) << c.name;
    auto calls = Driver(47).Calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].slot, c.slot) << c.name;
    // The device byte is the last decimal digit of the port: 47 gives 7.
    EXPECT_EQ(calls[0].device, 7u) << c.name;
    ASSERT_EQ(calls[0].argc, c.expectedArgs.size()) << c.name;
    for (std::size_t i = 0; i < c.expectedArgs.size(); ++i) {
      EXPECT_EQ(calls[0].args[i], c.expectedArgs[i]) << c.name << " argument " << i;
    }
  }
}

TEST_F(PassThrough, AnyDriverByteComesBackUnchanged) {
  Open(47);
  for (std::uint8_t code : {0x00, 0x01, 0x30, 0x32, 0x64, 0x7F, 0x80, 0xFF}) {
    for (const PassThroughCase& c : Cases()) {
      Driver(47).Answer(c.slot, code);
      EXPECT_EQ(c.call(api, 47), code) << c.name;
    }
  }
}

TEST_F(PassThrough, ClosedPortGivesDAndNoDriverCall) {
  Open(47);
  ASSERT_EQ(api.CloseCom(47), VK_CLOSED);
  // Removes the closecom call just recorded; the check for an empty record then covers only the
  // refused calls.
  Driver(47).Reset();
  // 47 was opened and closed, 48 was not opened here. Both belong to the same driver module, so
  // one recorder covers both.
  for (unsigned port : {47u, 48u}) {
    for (const PassThroughCase& c : Cases()) EXPECT_EQ(c.call(api, port), VK_PORT_NOT_OPEN) << c.name;
    unsigned int length = 0;
    EXPECT_EQ(api.ReadTMdata(0, &length, nullptr, port), VK_PORT_NOT_OPEN);
  }
  EXPECT_TRUE(Driver(47).Calls().empty());
}

TEST_F(PassThrough, PortArgumentCountsOnlyItsLowByte) {
  Open(47);
  // 0x7700 + 47 is 0x772F, whose low byte 0x2F is 47 again.
  EXPECT_EQ(api.ICExternAuth(0x7700 + 47), VK_OK);
  EXPECT_EQ(Driver(47).Calls().size(), 1u);
}

TEST_F(PassThrough, ReadTMdataPassesItsBuffersAndTheDriverFillsThem) {
  Open(47);
  Driver(47).Answer(readACdata, VK_OK, Hex("01 02 03 04 05 06 07"), 7);
  Guarded<20> buffer;
  // Starts at a value the driver does not deliver, so the 7 found later must have been written by
  // the call.
  unsigned int length = 0xFFFFFFFF;
  EXPECT_EQ(api.ReadTMdata(0x100, &length, buffer.data(), 47), VK_OK);
  auto call = Driver(47).Calls().at(0);
  EXPECT_EQ(call.slot, readACdata);
  EXPECT_EQ(call.args[0], 0u);  // selector narrowed to 8 bits
  EXPECT_EQ(length, 7u);
  Bytes delivered = buffer.bytes();
  EXPECT_EQ(Bytes(delivered.begin(), delivered.begin() + 7), Hex("01020304050607"));
  EXPECT_TRUE(buffer.GuardsIntact());
}

}  // namespace
}  // namespace testing_support
