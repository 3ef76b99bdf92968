// The card log: ReadLog, and BackupLog's walk from record 1 to the
// terminator, its "h" and "g", the pieces oldest first and their signature.
#include "tests/support/velkor_test.h"

namespace testing_support {

// Tests reading a card's log and backing it up, against a recording driver that answers from
// scripted replies. A test queues the log records newest first with ScriptLog, then the signer's
// replies with ScriptSigning, calls the API and compares status, count, output buffers and the
// recorded driver calls. The walk under test reads from record 1 until byte 1 of a record is zero;
// the record just before that terminator is the head and is not counted. What remains is written
// oldest first as 17-byte tags, whose MD5 goes into the signed block.
Bytes IndependentMd5(const Bytes& message);  // signed_record_test.cpp

namespace {

using namespace recording::slot;

constexpr unsigned kPort = 75;  // device byte 5
// The largest backup: 255 records less the head leave 254 entries of 17 bytes, 4318 bytes in all.
constexpr std::size_t kDataRoom = 254 * 17;

const Bytes kIdentity = Hex("30 31 32 33 34 35 36 35 38 39 3A 3B 3C 3D 3E 3F");  // byte 7 "5"
const Bytes kTmData = Hex("E1 E2 E3 E4 E5 E6");
const Bytes kBackupTag = Repeat(0xB7, 17);

// Consecutive bytes from seed, wrapping past 0xFF, so a tag that is shifted, cut or swapped with
// another compares unequal.
Bytes Tag(std::uint8_t seed) {
  Bytes tag(17);
  for (std::size_t i = 0; i < 17; ++i) tag[i] = static_cast<std::uint8_t>(seed + i);
  return tag;
}

// Thirty distinct bytes, 0x40 to 0x5D, so that a slice taken at the wrong offset shows up in the
// header.
Bytes Certificate() {
  Bytes body(30);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(0x40 + i);
  return body;
}

Bytes Signature() { return Repeat(0x5A, 128); }

// The 62 bytes before the digest or signature: 1 + 16 + 16 + 6 + 17 + 6. The last six are
// certificate bytes 17 to 22, here 0x51 to 0x56. With a 16-byte MD5 this makes the 78 bytes that
// are signed, and with the 128-byte signature the 190 bytes of output.
Bytes BackupHeader() {
  Bytes body = Certificate();
  return Concat({Hex("32"), kIdentity, Repeat('0', 16), kTmData, kBackupTag,
                 Bytes(body.begin() + 17, body.begin() + 23)});
}

// A log entry as the driver stores it: byte 1 not zero.
Bytes Entry(const Bytes& tag) { return Concat({Hex("00 01"), tag, Hex("00")}); }

class CardLog : public VelkorTest {
 protected:
  // The log as the card reads it back, record 1 first.
  void ScriptLog(const std::vector<Bytes>& records) {
    for (const Bytes& record : records) Driver(kPort).Answer(readrec, VK_OK, record);
  }
  // What signing a record reads from the card and the reader.
  void ScriptSigning() {
    // The identity reply shares the readrec slot with the log records, so a test that needs both
    // must call ScriptLog first; otherwise the walk would receive the identity as its first
    // record.
    RecordingDriver& d = Driver(kPort);
    d.Answer(readrec, VK_OK, Concat({Hex("01 10"), kIdentity}));
    d.Answer(readACdata, VK_OK, kTmData, 6);
    // The image starts with the certificate's length, low byte first: 1E 00 is 30. The first
    // readbin reply holds just these two bytes, the second the whole image.
    Bytes image = Concat({Hex("1E 00"), Certificate()});
    d.Answer(readbin, VK_OK, Bytes(image.begin(), image.begin() + 2));
    d.Answer(readbin, VK_OK, image);
    d.Answer(recording::slot::rsaPrivateEncrypt, VK_OK, Signature(), 128);
  }
  VK_RESULT Backup(std::uint8_t* count, std::uint8_t* data, std::uint8_t* out,
                   unsigned port = kPort) {
    // The key argument is wider than a byte on purpose: the driver is expected to see 9, the low
    // byte of 0x109.
    return api.BackupLog(kBackupTag.data(), 0x109, count, data, out, port);
  }
  // The record numbers of the log reads, in order.
  std::vector<std::uint32_t> LogReads() {
    std::vector<std::uint32_t> numbers;
    for (const Call& call : Driver(kPort).Calls(readrec)) {
      // Signing also reads a record through this slot, from another file; only reads of file 2
      // belong to the log.
      if (call.args[0] == 2) {
        EXPECT_EQ(call.args[2], 20u);
        EXPECT_EQ(call.device, 5u);
        numbers.push_back(call.args[1]);
      }
    }
    return numbers;
  }
};

// Both ends are included.
std::vector<std::uint32_t> Numbers(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t n = from; n <= to; ++n) numbers.push_back(n);
  return numbers;
}

TEST_F(CardLog, ReadLogPassesTheRecordNumberOnUnchanged) {
  Open(kPort);
  // The driver gets the low byte of the number: 255 stays 255, while 0x300 arrives as 0. Neither 0
  // nor 255 is refused.
  for (unsigned number : {0u, 1u, 2u, 254u, 255u, 0x300u}) {
    Driver(kPort).Reset();
    Bytes record = Concat({Hex("00 07"), Tag(static_cast<std::uint8_t>(number)), Hex("09")});
    Driver(kPort).Answer(readrec, VK_OK, record);
    Guarded<20> out;
    EXPECT_EQ(api.ReadLog(number, out.data(), kPort), VK_OK);
    EXPECT_EQ(out.bytes(), record);
    EXPECT_TRUE(out.GuardsIntact());
    auto calls = Driver(kPort).Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, readrec);
    EXPECT_EQ(calls[0].args[0], 2u);
    EXPECT_EQ(calls[0].args[1], number & 0xFF);
    EXPECT_EQ(calls[0].args[2], 20u);
    EXPECT_EQ(calls[0].device, 5u);
  }
  Driver(kPort).Answer(readrec, 0x6A);
  Guarded<20> out;
  EXPECT_EQ(api.ReadLog(1, out.data(), kPort), 0x6A);
  EXPECT_EQ(api.ReadLog(1, out.data(), kPort + 1), VK_PORT_NOT_OPEN);
}

TEST_F(CardLog, ALogThatStartsWithATerminatorHasNoHead) {
  Open(kPort);
  // Only byte 1 marks the end; the other bytes do not count.
  ScriptLog({Concat({Hex("FF 00"), Repeat(0xFF, 18)})});
  // A start value other than zero tells a count that was cleared from one that was never written.
  std::uint8_t count = 0x55;
  Guarded<kDataRoom> data;
  Guarded<190> out;
  EXPECT_EQ(Backup(&count, data.data(), out.data()), VK_LOG_NO_HEAD);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(LogReads(), Numbers(1, 1));
  // 0xEE is what an untouched Guarded buffer holds, so neither output was written.
  EXPECT_EQ(data.bytes(), Repeat(0xEE, kDataRoom));
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 190));
  EXPECT_EQ(Driver(kPort).Calls().size(), 1u);
}

TEST_F(CardLog, AFreshlyResetLogHasAHeadButNoEntries) {
  Open(kPort);
  ASSERT_NE(api.ResetLog, nullptr);
  ASSERT_EQ(api.ResetLog(3, kPort), VK_OK);
  // The card numbers records newest first: the head, then the terminator.
  auto appended = Driver(kPort).Calls(appendrec);
  // The reset appends the terminator first and the head second. Replayed newest first, the head
  // becomes record 1 and the terminator record 2. The calls are fetched before Reset, which clears
  // the recording.
  ASSERT_EQ(appended.size(), 2u);
  Driver(kPort).Reset();
  ScriptLog({Data(appended[1]), Data(appended[0])});
  std::uint8_t count = 0x55;
  Guarded<kDataRoom> data;
  Guarded<190> out;
  EXPECT_EQ(Backup(&count, data.data(), out.data()), VK_LOG_NO_ENTRIES);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(LogReads(), Numbers(1, 2));
  EXPECT_EQ(data.bytes(), Repeat(0xEE, kDataRoom));
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 190));
}

TEST_F(CardLog, ThreeLoggedSignaturesAreBackedUpOldestFirst) {
  Open(kPort);
  ASSERT_NE(api.ResetLog, nullptr);
  std::vector<Bytes> log;  // newest first, as the card numbers it
  auto append = [&log](Bytes record) { log.insert(log.begin(), std::move(record)); };

  ASSERT_EQ(api.ResetLog(3, kPort), VK_OK);
  for (const Call& call : Driver(kPort).Calls(appendrec)) append(Data(call));
  const std::vector<Bytes> tags = {Tag(0x10), Tag(0x20), Tag(0x30)};
  for (const Bytes& tag : tags) {
    Driver(kPort).Reset();
    ScriptSigning();
    Guarded<190> record;
    Bytes payload = Hex("01 02 03");
    ASSERT_EQ(
        api.SignDatawithHead('1', '2', tag.data(), 1, payload.data(), 3, record.data(), kPort),
        VK_OK);
    auto written = Driver(kPort).Calls(WriteLogRec);
    ASSERT_EQ(written.size(), 1u);
    Bytes entry = Data(written[0]);
    // Byte 1 is still zero when the entry is handed to the driver. Replayed like that it would end
    // the walk as a terminator, hence the change below.
    ASSERT_EQ(entry, Concat({Hex("00 00"), tag, Hex("00")}));
    entry[1] = 0x01;  // the driver marks what it stores
    append(entry);
  }
  // Three entries, the head and the terminator.
  ASSERT_EQ(log.size(), 5u);

  Driver(kPort).Reset();
  ScriptLog(log);
  ScriptSigning();
  std::uint8_t count = 0x55;
  Guarded<kDataRoom> data;
  Guarded<190> out;
  EXPECT_EQ(Backup(&count, data.data(), out.data()), VK_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(LogReads(), Numbers(1, 5));
  // Records 1 to 3 carry tags 0x30, 0x20 and 0x10; the backup reverses them, giving 51 bytes.
  Bytes pieces = Concat({tags[0], tags[1], tags[2]});
  EXPECT_EQ(data.bytes(), Concat({pieces, Repeat(0xEE, kDataRoom - 51)}));
  EXPECT_TRUE(data.GuardsIntact());

  auto signing = Driver(kPort).Calls(recording::slot::rsaPrivateEncrypt);
  ASSERT_EQ(signing.size(), 1u);
  EXPECT_EQ(signing[0].args[0], 9u);
  EXPECT_EQ(signing[0].args[2], 78u);
  EXPECT_EQ(Data(signing[0]), Concat({BackupHeader(), IndependentMd5(pieces)}));
  EXPECT_EQ(out.bytes(), Concat({BackupHeader(), Signature()}));
  EXPECT_TRUE(out.GuardsIntact());
  // The backup is never logged, not even on a card that logs every signature.
  EXPECT_TRUE(Driver(kPort).Calls(WriteLogRec).empty());
  EXPECT_TRUE(Driver(kPort).Calls(appendrec).empty());
}

TEST_F(CardLog, TwoHundredFiftyFiveRecordsWithoutATerminatorEndWithTheHead) {
  Open(kPort);
  std::vector<Bytes> log;
  for (unsigned n = 1; n <= 255; ++n) log.push_back(Entry(Tag(static_cast<std::uint8_t>(n))));
  ScriptLog(log);
  ScriptSigning();
  std::uint8_t count = 0;
  Guarded<kDataRoom> data;
  Guarded<190> out;
  EXPECT_EQ(Backup(&count, data.data(), out.data()), VK_OK);
  // With no terminator found, record 255 is taken as the head, and its tag must not appear in the
  // data.
  EXPECT_EQ(count, 254);
  EXPECT_EQ(LogReads(), Numbers(1, 255));
  Bytes pieces;
  // Record 254 is the oldest entry and so comes first.
  for (unsigned n = 254; n >= 1; --n) pieces = Concat({pieces, Tag(static_cast<std::uint8_t>(n))});
  EXPECT_EQ(data.bytes(), pieces);
  EXPECT_TRUE(data.GuardsIntact());
  auto signing = Driver(kPort).Calls(recording::slot::rsaPrivateEncrypt);
  ASSERT_EQ(signing.size(), 1u);
  EXPECT_EQ(Data(signing[0]), Concat({BackupHeader(), IndependentMd5(pieces)}));
  EXPECT_EQ(out.bytes(), Concat({BackupHeader(), Signature()}));
}

TEST_F(CardLog, AFailingReadStopsTheWalkWithTheEntriesCountedSoFar) {
  Open(kPort);
  for (std::uint32_t failing : {1u, 3u, 5u}) {
    Driver(kPort).Reset();
    std::vector<Bytes> log;
    for (std::uint32_t n = 1; n < failing; ++n)
      log.push_back(Entry(Tag(static_cast<std::uint8_t>(n))));
    ScriptLog(log);
    // The failing reply carries a well-formed entry, so the status alone has to stop the walk.
    Driver(kPort).Answer(readrec, 0x6A, Entry(Tag(0x99)));
    std::uint8_t count = 0x55;
    Guarded<kDataRoom> data;
    Guarded<190> out;
    EXPECT_EQ(Backup(&count, data.data(), out.data()), 0x6A) << failing;
    // No head is subtracted here, because the end was not reached: a failure at record 3 leaves a
    // count of 2. The tags already read are not delivered.
    EXPECT_EQ(count, failing - 1) << failing;
    EXPECT_EQ(LogReads(), Numbers(1, failing));
    EXPECT_EQ(Driver(kPort).Calls().size(), failing);  // nothing signed
    EXPECT_EQ(data.bytes(), Repeat(0xEE, kDataRoom));
    EXPECT_EQ(out.bytes(), Repeat(0xEE, 190));
  }
}

TEST_F(CardLog, TheBackupPassesOnTheSignersResult) {
  Open(kPort);
  // The third record is the head although it is only two bytes long, since its byte 1 is not zero;
  // the zeros after it are the terminator.
  ScriptLog({Entry(Tag(1)), Entry(Tag(2)), Hex("00 04"), Repeat(0, 20)});
  Driver(kPort).Answer(readrec, VK_OK, Concat({Hex("01 10"), kIdentity}));
  Driver(kPort).Answer(readACdata, VK_OK, kTmData, 5);  // TM data too short
  std::uint8_t count = 0;
  Guarded<kDataRoom> data;
  Guarded<190> out;
  EXPECT_EQ(Backup(&count, data.data(), out.data()), VK_BAD_RECORD);
  // Count and data are already filled in when the signer fails; only the signed record is zeroed.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(data.bytes(), Concat({Tag(2), Tag(1), Repeat(0xEE, kDataRoom - 34)}));
  EXPECT_EQ(out.bytes(), Repeat(0, 190));
}

TEST_F(CardLog, AClosedPortGivesDWithTheCountCleared) {
  Open(kPort);
  // VK_CLOSED is the result expected of a successful close.
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  Driver(kPort).Reset();
  std::uint8_t count = 0x55;
  Guarded<kDataRoom> data;
  Guarded<190> out;
  EXPECT_EQ(Backup(&count, data.data(), out.data()), VK_PORT_NOT_OPEN);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(data.bytes(), Repeat(0xEE, kDataRoom));
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 190));
  EXPECT_TRUE(Driver(kPort).Calls().empty());
}

}  // namespace
}  // namespace testing_support
