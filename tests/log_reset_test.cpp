// ResetLog: a terminator, then a head carrying the count plus one.
#include "tests/support/velkor_test.h"

namespace testing_support {
namespace {

using namespace recording::slot;

class LogReset : public VelkorTest {};

// Twenty bytes, zero apart from the second, so a count of 100 is expected as 0, 101 and then
// eighteen zeros.
Bytes Head(std::uint8_t byte1) {
  Bytes head(20, 0);
  head[1] = byte1;
  return head;
}

TEST_F(LogReset, AppendsTerminatorThenHeadToFile2) {
  Open(35);
  struct Case {
    unsigned count;
    std::uint8_t headByte;
  };
  // The ends of the range, one inside it, and a count whose upper bits do
  // not count.
  for (const Case& c : {Case{3, 4}, Case{253, 254}, Case{100, 101}, Case{0x7F03, 4}}) {
    // Clears the calls of the previous count; without it the size check below would see them add
    // up.
    Driver(35).Reset();
    EXPECT_EQ(api.ResetLog(c.count, 35), VK_OK) << c.count;
    auto calls = Driver(35).Calls();
    ASSERT_EQ(calls.size(), 2u) << c.count;
    for (const Call& call : calls) {
      EXPECT_EQ(call.slot, appendrec);
      ASSERT_EQ(call.argc, 3u);
      EXPECT_EQ(call.args[0], 2u);
      EXPECT_EQ(call.args[1], 20u);
      EXPECT_EQ(call.device, 5u);
    }
    EXPECT_EQ(Data(calls[0]), Repeat(0, 20)) << c.count;
    EXPECT_EQ(Data(calls[1]), Head(c.headByte)) << c.count;
  }
}

TEST_F(LogReset, CountOutsideTheRangeGivesIWithoutCardAccess) {
  Open(35);
  // 2 and 254 lie just outside the accepted 3 to 253, and 0x102 has 2 as its low byte.
  for (unsigned count : {0u, 1u, 2u, 254u, 255u, 0x102u}) {
    EXPECT_EQ(api.ResetLog(count, 35), VK_LOG_COUNT_RANGE) << count;
  }
  EXPECT_TRUE(Driver(35).Calls().empty());
}

TEST_F(LogReset, ClosedPortGivesDBeforeTheRangeTest) {
  Open(35);
  // Only port 35 is open. Counts 2 and 254 are out of range and 3 is valid, yet port 36 gives the
  // same result for all three.
  for (unsigned count : {2u, 3u, 254u}) EXPECT_EQ(api.ResetLog(count, 36), VK_PORT_NOT_OPEN);
  EXPECT_TRUE(Driver(35).Calls().empty());
}

TEST_F(LogReset, FailedTerminatorStopsBeforeTheHead) {
  Open(35);
  Driver(35).Answer(appendrec, 0x45);
  EXPECT_EQ(api.ResetLog(10, 35), 0x45);
  EXPECT_EQ(Driver(35).Calls().size(), 1u);
}

TEST_F(LogReset, HeadResultIsReturnedWhateverItIs) {
  Open(35);
  for (std::uint8_t code : {0x00, 0x32, 0x69, 0xFF}) {
    Driver(35).Reset();
    // Answers are used up in order: the first lets the terminator through, the second becomes the
    // head's result. Even 0x00 must come back unchanged.
    Driver(35).Answer(appendrec, VK_OK);
    Driver(35).Answer(appendrec, code);
    EXPECT_EQ(api.ResetLog(10, 35), code);
    EXPECT_EQ(Driver(35).Calls().size(), 2u);
  }
}

}  // namespace
}  // namespace testing_support
