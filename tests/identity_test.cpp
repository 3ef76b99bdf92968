// ReadID, ReadP, ReadUK and ModifyP: the three identity records of a card.
#include <functional>

#include "tests/support/velkor_test.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// Checks three card-record readers and one record writer from both sides: what the caller gets
// back, and what the driver was asked to do. Each test opens port 47, usually prepares the
// driver's answer, makes the library call and then inspects the output buffer or the captured
// calls. The readers go through one table that pairs each call with the file and record it must
// request, so a single loop body serves all three. Guarded buffers show a write past the sixteen
// value bytes.
struct IdentityRead {
  const char* name;
  std::function<VK_RESULT(const Api&, unsigned char*, unsigned)> call;
  std::uint32_t file;
  std::uint32_t record;
};

std::vector<IdentityRead> Reads() {
  return {
      {"ReadID", [](const Api& a, unsigned char* out, unsigned p) { return a.ReadID(out, p); }, 1,
       1},
      {"ReadP", [](const Api& a, unsigned char* out, unsigned p) { return a.ReadP(out, p); }, 1, 2},
      {"ReadUK", [](const Api& a, unsigned char* out, unsigned p) { return a.ReadUK(out, p); },
       0x0B, 1},
  };
}

// The cast wraps past 0xFF: Counting(0xF8, 16) gives F8 to FF, then 00 to 07.
Bytes Counting(std::uint8_t first, std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

class Identity : public VelkorTest {};

TEST_F(Identity, ReadAsksForItsRecordAndCopiesBytes2To17WhateverTheTag) {
  Open(47);
  // Tag and length bytes that the tables do not expect are not looked at.
  for (const Bytes& head : {Hex("01 10"), Hex("02 10"), Hex("00 00"), Hex("FF 7F")}) {
    for (const IdentityRead& read : Reads()) {
      Driver(47).Reset();
      // The value depends on the tag, so an answer left from the previous head would show: tag 01
      // starts it at 0x41, and FF wraps to 0x3F.
      const Bytes value = Counting(static_cast<std::uint8_t>(0x40 + head[0]), 16);
      Driver(47).Answer(readrec, VK_OK, Concat({head, value}));
      Guarded<16> out;
      EXPECT_EQ(read.call(api, out.data(), 47), VK_OK) << read.name;
      EXPECT_EQ(out.bytes(), value) << read.name;
      EXPECT_TRUE(out.GuardsIntact()) << read.name;
      auto calls = Driver(47).Calls();
      ASSERT_EQ(calls.size(), 1u) << read.name;
      EXPECT_EQ(calls[0].slot, readrec) << read.name;
      ASSERT_EQ(calls[0].argc, 4u) << read.name;
      EXPECT_EQ(calls[0].args[0], read.file) << read.name;
      EXPECT_EQ(calls[0].args[1], read.record) << read.name;
      // 18 is the 2 head bytes plus the 16 value bytes; only the latter reach the caller.
      EXPECT_EQ(calls[0].args[2], 18u) << read.name;
      EXPECT_EQ(calls[0].device, 7u) << read.name;
    }
  }
}

TEST_F(Identity, ReadHandsTheDriverAClearedBuffer) {
  Open(47);
  // The driver writes only the tag and length: the value reads as zero.
  for (const IdentityRead& read : Reads()) {
    Driver(47).Answer(readrec, VK_OK, Hex("01 10"));
    Guarded<16> out;
    EXPECT_EQ(read.call(api, out.data(), 47), VK_OK) << read.name;
    EXPECT_EQ(out.bytes(), Repeat(0, 16)) << read.name;
  }
}

TEST_F(Identity, FailedReadLeavesTheOutputUntouchedAndPassesTheCodeOn) {
  Open(47);
  // 0x00 stands among the failures: a driver code of zero must not be taken for success.
  for (std::uint8_t code : {0x00, 0x30, 0x32, 0x64, 0xFF}) {
    for (const IdentityRead& read : Reads()) {
      // The driver fills the library's buffer before failing: nothing of it
      // may reach the caller.
      Driver(47).Answer(readrec, code, Concat({Hex("01 10"), Counting(0x80, 16)}));
      // The fill 0x3C occurs neither in the head nor in 0x80 to 0x8F, so one copied byte is enough
      // to fail the comparison.
      Guarded<16> out(0x3C);
      EXPECT_EQ(read.call(api, out.data(), 47), code) << read.name;
      EXPECT_EQ(out.bytes(), Repeat(0x3C, 16)) << read.name;
      EXPECT_TRUE(out.GuardsIntact()) << read.name;
    }
  }
}

TEST_F(Identity, ClosedPortGivesDNoDriverCallAndUntouchedOutput) {
  Open(47);
  for (const IdentityRead& read : Reads()) {
    Guarded<16> out(0x3C);
    // Port 48 stays closed while 47 is open, so one open port must not admit another.
    EXPECT_EQ(read.call(api, out.data(), 48), VK_PORT_NOT_OPEN) << read.name;
    EXPECT_EQ(out.bytes(), Repeat(0x3C, 16)) << read.name;
  }
  const Bytes value = Counting(1, 16);
  EXPECT_EQ(api.ModifyP(value.data(), 48), VK_PORT_NOT_OPEN);
  EXPECT_TRUE(Driver(47).Calls().empty());
}

TEST_F(Identity, ModifyPWritesTag2AndLength16InFrontOfTheValue) {
  Open(47);
  // The last value consists of repeated head bytes: it must still get its own head, not pass for a
  // record that already has one.
  for (const Bytes& value : {Counting(0xF8, 16), Repeat(0, 16),
                             Hex("01 10 01 10 01 10 01 10 01 10 01 10 01 10 01 10")}) {
    Driver(47).Reset();
    EXPECT_EQ(api.ModifyP(value.data(), 0x300 + 47), VK_OK);  // only the port's low byte counts
    auto calls = Driver(47).Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, writerec);
    ASSERT_EQ(calls[0].argc, 4u);
    EXPECT_EQ(calls[0].args[0], 1u);
    EXPECT_EQ(calls[0].args[1], 2u);
    EXPECT_EQ(calls[0].args[2], 18u);
    EXPECT_EQ(calls[0].device, 7u);
    EXPECT_EQ(Data(calls[0]), Concat({Hex("02 10"), value}));
  }
}

TEST_F(Identity, ModifyPReturnsTheDriversCode) {
  Open(47);
  const Bytes value = Counting(1, 16);
  for (std::uint8_t code : {0x00, 0x32, 0x64, 0x9A}) {
    Driver(47).Answer(writerec, code);
    EXPECT_EQ(api.ModifyP(value.data(), 47), code);
  }
}

}  // namespace
}  // namespace testing_support
