// InitICcard and WriteICcard: the exact call sequences of both card layouts
// and both personalisation branches, and the stop rule at every step.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/velkor_test.h"
#include "velkor4_settings.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// One expected driver call: its entry point, its arguments before the
// device byte (pointers are not compared) and the bytes captured from them.
struct Expected {
  std::uint32_t slot;
  // An empty optional marks an argument that is not compared, but it still counts towards the
  // number of arguments the call must have.
  std::vector<std::optional<std::uint32_t>> args;
  Bytes data;
};
const std::optional<std::uint32_t> kPointer = std::nullopt;

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }
// The count must not exceed the size of the bytes; nothing here checks it.
Bytes Head(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + count);
}
Bytes Counting(std::uint8_t first, std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Taken from the settings header, so the expectations follow the configured value. It needs at
// least 6 characters, because TokenVerification takes its first 6.
const Bytes kAdminPassphrase = Text(VELKOR4_SETTING_ADMIN_PASSPHRASE);
// The expected calls state its length as 8, and as 13 with the 5 bytes in front of it, so they
// hold only for a setting of exactly 8 characters.
const Bytes kSecondPassphrase = Text(VELKOR4_SETTING_SECOND_PASSPHRASE);

void ExpectCalls(const std::vector<Call>& calls, const std::vector<Expected>& expected,
                 std::uint32_t device, const std::string& what) {
  // A wrong number of calls ends the comparison here, before the loop could index past the shorter
  // list. The assertion returns from this function only; the calling test goes on.
  ASSERT_EQ(calls.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string step = what + ", call " + std::to_string(i + 1);
    EXPECT_EQ(calls[i].slot, expected[i].slot) << step;
    EXPECT_EQ(calls[i].device, device) << step;
    // Checked before the arguments are read, so that the loop below stays within those the call
    // really had.
    ASSERT_EQ(calls[i].argc, expected[i].args.size()) << step;
    for (std::size_t a = 0; a < expected[i].args.size(); ++a) {
      if (expected[i].args[a]) {
        EXPECT_EQ(calls[i].args[a], *expected[i].args[a]) << step << " argument " << a;
      }
    }
    EXPECT_EQ(Bytes(calls[i].data, calls[i].data + calls[i].dataLength), expected[i].data) << step;
  }
}

// Gives the calls expected when a run stops after that many steps. The count must not exceed the
// list's size.
std::vector<Expected> Prefix(const std::vector<Expected>& calls, std::size_t count) {
  return std::vector<Expected>(calls.begin(), calls.begin() + count);
}

// The two verifications that open a token: AdminPassphrase's first 6
// characters as passphrase 0, then SecondPassphrase as passphrase 1.
std::vector<Expected> TokenVerification() {
  return {
      {verifypassphrase, {kPointer, 0, kPointer}, Concat({Bytes{6}, Head(kAdminPassphrase, 6)})},
      {verifypassphrase, {kPointer, 1, kPointer}, Concat({Bytes{8}, kSecondPassphrase})},
  };
}

// createfile receives the record's length 7; the driver sees the whole
// 15-byte buffer, zero behind the record.
Expected CreateFile(std::uint32_t file, const char* attributes) {
  return {createfile, {file, 7, kPointer}, Concat({Hex(attributes), Repeat(0, 8)})};
}

std::vector<Expected> GeneralLayout() {
  // The erase and the twelve creations are compared in this order, 13 steps in all. Unlike the
  // token layout, no passphrase is verified in between.
  return {
      {erasedf, {}, {}},
      CreateFile(0x0000, "3F 00 80 FF F1 FF FF"),
      CreateFile(0x0001, "2C 00 40 F1 F3 FF FF"),
      CreateFile(0x000B, "2C 00 40 F3 F3 FF FF"),
      CreateFile(0x0002, "2E FF 14 F3 F3 FF FF"),
      CreateFile(0x0003, "28 04 10 F3 F3 FF FF"),
      CreateFile(0x0004, "28 04 10 F3 F3 FF FF"),
      CreateFile(0x0005, "28 04 10 F3 F3 FF FF"),
      CreateFile(0x0006, "28 04 10 F3 F3 FF FF"),
      CreateFile(0x0007, "3D 02 00 F5 F5 FF FF"),
      CreateFile(0x0008, "3D 02 00 F5 F5 FF FF"),
      CreateFile(0x0009, "3D 02 00 F5 F5 FF FF"),
      CreateFile(0x000A, "3E 01 00 F3 F3 FF FF"),
  };
}

std::vector<Expected> TokenLayout() {
  // The verifications come after the erase and before the first creation: 1 + 2 + 5 = 8 steps.
  std::vector<Expected> calls = {{erasedf, {}, {}}};
  for (const Expected& call : TokenVerification()) calls.push_back(call);
  for (const Expected& call : {
           CreateFile(0xFF01, "2C 00 40 F1 F3 FF FF"),
           CreateFile(0xFF0B, "2C 00 40 F3 F3 FF FF"),
           CreateFile(0xFF02, "2E FF 14 F1 F3 FF FF"),
           CreateFile(0xFF03, "28 06 00 F1 F1 FF FF"),
           CreateFile(0xFF0A, "3D 01 00 F1 F1 FF FF"),
       }) {
    calls.push_back(call);
  }
  return calls;
}

class InitCard : public VelkorTest {};

TEST_F(InitCard, GeneralLayoutOnEveryPortBut21) {
  // 22 lies next to 21, and 91 shares its last digit and so its device byte 1; neither may bring
  // in the token layout.
  for (unsigned port : {20u, 22u, 3u, 47u, 91u}) {
    Open(port);
    EXPECT_EQ(api.InitICcard(port), VK_OK) << port;
    ExpectCalls(Driver(port).Calls(), GeneralLayout(), port % 10, "port " + std::to_string(port));
  }
}

TEST_F(InitCard, TokenLayoutOnPort21) {
  Open(21);
  EXPECT_EQ(api.InitICcard(21), VK_OK);
  auto calls = Driver(21).Calls();
  ExpectCalls(calls, TokenLayout(), 1, "port 21");
  // Both verifications carry the same scratch cell of the library's own.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_NE(calls[1].args[2], 0u);
  // The addresses are compared with each other because ExpectCalls skips pointer arguments.
  EXPECT_EQ(calls[1].args[2], calls[2].args[2]);
}

TEST_F(InitCard, LayoutIsChosenByThePortNumberNotItsLowByteOrRow) {
  // 0x115 narrows to 21: the port argument counts only its low byte.
  Open(21);
  EXPECT_EQ(api.InitICcard(0x100 + 21), VK_OK);
  ExpectCalls(Driver(21).Calls(), TokenLayout(), 1, "port 0x115");
  // Port 1 has the device byte of port 21 and port 20 its driver module.
  for (unsigned port : {1u, 20u}) {
    Open(port);
    EXPECT_EQ(api.InitICcard(port), VK_OK);
    ExpectCalls(Driver(port).Calls(), GeneralLayout(), port % 10, "port " + std::to_string(port));
  }
}

TEST_F(InitCard, ClosedPortGivesDAndNoDriverCall) {
  Open(20);
  // 21 shares its driver module with the open port 20, so it is the port that must be open, not
  // merely the module. A call let through would appear in the list checked below.
  EXPECT_EQ(api.InitICcard(21), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.InitICcard(22), VK_PORT_NOT_OPEN);
  EXPECT_TRUE(Driver(20).Calls().empty());
}

TEST_F(InitCard, FailureAtAnyStepReturnsItsCodeAndMakesNoLaterCall) {
  struct Layout {
    unsigned port;
    std::vector<Expected> calls;
  };
  for (const Layout& layout : {Layout{47, GeneralLayout()}, Layout{21, TokenLayout()}}) {
    Open(layout.port);
    for (std::size_t step = 1; step <= layout.calls.size(); ++step) {
      // Clears the calls of the previous step; otherwise they would be compared along with this
      // run's.
      Driver(layout.port).Reset();
      // Each step fails with a code of its own, step 3 with 0x83 for instance, so the result also
      // tells which call it came from.
      const auto code = static_cast<std::uint8_t>(0x80 + step);
      Driver(layout.port).FailCall(static_cast<std::uint32_t>(step), code);
      const std::string what =
          "port " + std::to_string(layout.port) + ", failing step " + std::to_string(step);
      EXPECT_EQ(api.InitICcard(layout.port), code) << what;
      // The prefix includes the failing call itself: a failure at step 3 leaves exactly three
      // calls.
      ExpectCalls(Driver(layout.port).Calls(), Prefix(layout.calls, step), layout.port % 10, what);
    }
  }
}

// ---- WriteICcard -----------------------------------------------------------

struct CardValues {
  // The id, the uk and the first key start at different values, so an exchange of two of them
  // shows in the captured bytes.
  Bytes id = Counting(0x10, 16);
  Bytes uk = Counting(0xA0, 16);
  Bytes pin = Text("271828");
  Bytes firstKey = Counting(0x30, 16);
  Bytes secondKey = Counting(0xC8, 16);  // runs over 0xFF into 0x00..0x07
};

Expected AppendIdentity(std::uint32_t file, std::uint8_t tag, const Bytes& value) {
  // 18 is the tag, the length byte 0x10 and the 16 value bytes.
  return {appendrec, {file, 18, kPointer}, Concat({Bytes{tag, 0x10}, value})};
}

std::vector<Expected> IdentityRecords(const CardValues& v) {
  // The order of the two appends to file 1 matters: the id becomes record 1, which ReadID reads,
  // and the zeros become record 2, which ReadP reads and ModifyP overwrites.
  return {AppendIdentity(1, 1, v.id), AppendIdentity(0x0B, 1, v.uk),
          AppendIdentity(1, 2, Repeat(0, 16))};
}

std::vector<Expected> LogReset(std::uint8_t count) {
  // Parentheses, not braces: this makes twenty zero bytes rather than the two bytes 20 and 0.
  Bytes head(20, 0);
  // The head stores the count plus one: a count of 10 gives 11, and the largest accepted count,
  // 253, gives 254, which still fits the byte.
  head[1] = static_cast<std::uint8_t>(count + 1);
  return {{appendrec, {2, 20, kPointer}, Repeat(0, 20)}, {appendrec, {2, 20, kPointer}, head}};
}

std::vector<Expected> GeneralPersonalisation(const CardValues& v, std::uint8_t count) {
  // Three identity records, five key steps and two log records make 10 calls. Each createkey
  // length is the 5 head bytes plus the secret: 11 for the 6-byte pin, 13 for the 8-byte
  // passphrase, 21 for a 16-byte key.
  std::vector<Expected> calls = IdentityRecords(v);
  // The vector type is written out because the nested braces have no type of their own from which
  // the loop could deduce one.
  for (const Expected& call : std::vector<Expected>{
           {SetICAuthenticionKey, {1}, {}},
           {createkey, {0, 11, kPointer}, Concat({Hex("3A F1 EF 04 55"), v.pin})},
           {createkey, {1, 13, kPointer}, Concat({Hex("3A F3 EF 06 55"), kSecondPassphrase})},
           {createkey, {0, 21, kPointer}, Concat({Hex("37 F1 EF FF AA"), v.firstKey})},
           {createkey, {0, 21, kPointer}, Concat({Hex("38 F1 EF FF AA"), v.secondKey})},
       }) {
    calls.push_back(call);
  }
  for (const Expected& call : LogReset(count)) calls.push_back(call);
  return calls;
}

Bytes Masked(const Bytes& value) {
  Bytes masked = value;
  // XOR with one fixed byte, so applying the mask a second time gives the value back.
  for (std::uint8_t& byte : masked)
    byte = static_cast<std::uint8_t>(byte ^ VELKOR4_SETTING_KEY_MASK);
  return masked;
}

Bytes IssuerRecord(const Bytes& id, const char* date) {
  // The parts add up to the 64 bytes that updatebin is given: 1 + 8 + 8 + 8 + 8 + 8 + 16 + 2 + 5.
  // This requires a date of exactly 8 characters and puts the id at offset 41.
  return Concat({Text("U"), Text(date), Text("ORVANTIS"), Repeat(' ', 8), Text("MEDRALIK"),
                 Repeat(' ', 8), id, Hex("4E 01"), Repeat(0, 5)});
}

std::vector<Expected> TokenPersonalisation(const CardValues& v, std::uint8_t count,
                                           const char* date) {
  // Verification comes before anything is written. With 3 identity records, 10 key and file steps
  // and 2 log records the branch has 17 calls. The pin appears in none of them, and of the first
  // and second key only the first 8 bytes do.
  std::vector<Expected> calls = TokenVerification();
  for (const Expected& call : IdentityRecords(v)) calls.push_back(call);
  for (const Expected& call : std::vector<Expected>{
           {writekey, {0x3B, 2, 8, kPointer}, Head(v.firstKey, 8)},
           {createkey, {3, 13, kPointer}, Concat({Hex("3B F1 EF 02 FF"), Head(v.secondKey, 8)})},
           {createkey, {6, 21, kPointer}, Concat({Hex("30 F3 EF 00 01"), Masked(v.uk)})},
           {createkey, {7, 21, kPointer}, Concat({Hex("31 F3 EF 00 01"), Masked(v.uk)})},
           {selectfile, {0, 0, 0x11}, {}},
           {updatebin, {64, kPointer}, IssuerRecord(v.id, date)},
           {selectfile, {0, 0, 0x13}, {}},
           {updatebin, {16, kPointer}, Repeat(0xFF, 16)},
           {selectfile, {0, 0, 0x14}, {}},
           {updatebin, {256, kPointer}, Counting(0, 256)},
       }) {
    calls.push_back(call);
  }
  for (const Expected& call : LogReset(count)) calls.push_back(call);
  return calls;
}

// Sets the library's clock for one test and puts it back afterwards.
class FixedDate {
 public:
  explicit FixedDate(const char* date) { SetEnvironment("VELKOR4_TEST_DATE", date); }
  // Runs also when an assertion leaves the test early, so a fixed date does not carry over into
  // later tests.
  ~FixedDate() { SetEnvironment("VELKOR4_TEST_DATE", nullptr); }
  // A copy's destructor would reset the date while the original still relied on it.
  FixedDate(const FixedDate&) = delete;
  FixedDate& operator=(const FixedDate&) = delete;
};

class WriteCard : public VelkorTest {
 protected:
  VK_RESULT Write(const CardValues& v, unsigned count, unsigned port, bool pinGiven = true) {
    // With pinGiven false the library receives a null pin, so a branch that read it would fail
    // visibly.
    return api.WriteICcard(v.id.data(), v.uk.data(), pinGiven ? v.pin.data() : nullptr,
                           v.firstKey.data(), v.secondKey.data(), count, port);
  }
};

TEST_F(WriteCard, GeneralBranchOnEveryPortBut21) {
  const CardValues values;
  for (unsigned port : {20u, 22u, 47u}) {
    Open(port);
    EXPECT_EQ(Write(values, 10, port), VK_OK) << port;
    ExpectCalls(Driver(port).Calls(), GeneralPersonalisation(values, 10), port % 10,
                "port " + std::to_string(port));
  }
}

TEST_F(WriteCard, TokenBranchOnPort21NeverReadsThePin) {
  FixedDate date("20270315");
  const CardValues values;
  Open(21);
  // 253 is the highest count accepted; 254 is refused in the range test below.
  EXPECT_EQ(Write(values, 253, 21, /*pinGiven=*/false), VK_OK);
  ExpectCalls(Driver(21).Calls(), TokenPersonalisation(values, 253, "20270315"), 1, "port 21");
}

TEST_F(WriteCard, IssuerRecordCarriesTheLocalDate) {
  const CardValues values;
  Open(21);
  // The days include a leap day and both ends of a year, and the year 2000, whose last two digits
  // are zero.
  for (const char* day : {"20270101", "19991231", "20240229", "20000101"}) {
    FixedDate date(day);
    Driver(21).Reset();
    EXPECT_EQ(Write(values, 3, 21), VK_OK) << day;
    auto writes = Driver(21).Calls(updatebin);
    // Stops before indexing if a write is absent. The issuer record is the first of the three
    // updatebin calls.
    ASSERT_EQ(writes.size(), 3u) << day;
    EXPECT_EQ(Data(writes[0]), IssuerRecord(values.id, day)) << day;
  }
}

TEST_F(WriteCard, LogCountOutOfRangeGivesIAfterEveryOtherWrite) {
  const CardValues values;
  for (unsigned port : {21u, 47u}) {
    Open(port);
    // 2 and 254 lie just outside the accepted 3 to 253; 0 and 255 are the ends of the byte.
    for (unsigned count : {2u, 254u, 0u, 255u}) {
      FixedDate date("20260704");
      Driver(port).Reset();
      EXPECT_EQ(Write(values, count, port), VK_LOG_COUNT_RANGE) << port << " " << count;
      // Built with a valid count of 3, which does not matter here: the count affects only the last
      // log record, and both log records are cut off below.
      std::vector<Expected> all = port == 21 ? TokenPersonalisation(values, 3, "20260704")
                                             : GeneralPersonalisation(values, 3);
      // Leaves 15 of the 17 calls on port 21 and 8 of the 10 on port 47: the range is checked only
      // when the log is due, after the other writes have been made.
      ExpectCalls(Driver(port).Calls(), Prefix(all, all.size() - 2), port % 10,
                  "port " + std::to_string(port) + ", count " + std::to_string(count));
    }
  }
}

TEST_F(WriteCard, LogCountCountsOnlyItsLowByte) {
  const CardValues values;
  Open(47);
  EXPECT_EQ(Write(values, 0x100 + 5, 47), VK_OK);
  auto appends = Driver(47).Calls(appendrec);
  // Three identity records and two log records; the last one, index 4, carries the count, 5 + 1 =
  // 6.
  ASSERT_EQ(appends.size(), 5u);
  EXPECT_EQ(Data(appends[4])[1], 6u);
}

TEST_F(WriteCard, ClosedPortGivesDAndNoDriverCall) {
  const CardValues values;
  Open(20);
  EXPECT_EQ(Write(values, 10, 21), VK_PORT_NOT_OPEN);
  // The count 2 is out of range as well, but the closed port is reported first.
  EXPECT_EQ(Write(values, 2, 22), VK_PORT_NOT_OPEN);
  EXPECT_TRUE(Driver(20).Calls().empty());
}

TEST_F(WriteCard, FailureAtAnyStepReturnsItsCodeAndMakesNoLaterCall) {
  // The expected calls are built once for the whole loop, so the date must not change while it
  // runs.
  FixedDate date("20260101");
  const CardValues values;
  struct Branch {
    unsigned port;
    std::vector<Expected> calls;
  };
  for (const Branch& branch : {Branch{47, GeneralPersonalisation(values, 10)},
                               Branch{21, TokenPersonalisation(values, 10, "20260101")}}) {
    Open(branch.port);
    for (std::size_t step = 1; step <= branch.calls.size(); ++step) {
      Driver(branch.port).Reset();
      // The longest branch has 17 steps, so the codes run from 0x81 to 0x91 without repeating
      // within a branch.
      const auto code = static_cast<std::uint8_t>(0x80 + step);
      Driver(branch.port).FailCall(static_cast<std::uint32_t>(step), code);
      const std::string what =
          "port " + std::to_string(branch.port) + ", failing step " + std::to_string(step);
      EXPECT_EQ(Write(values, 10, branch.port), code) << what;
      // Covers the log too: if the first of its two appends fails, the record with the count must
      // not follow.
      ExpectCalls(Driver(branch.port).Calls(), Prefix(branch.calls, step), branch.port % 10, what);
    }
  }
}

}  // namespace
}  // namespace testing_support
