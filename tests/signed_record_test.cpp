// The signed record with header: the header and the two kinds of block
// handed to the card, the 190-byte output, the order of the checks, the log
// rule, and a driver that reports an over-long signature.
#include <functional>
#include <string>

#include "tests/support/velkor_test.h"

#if defined(VELKOR4_HAVE_OPENSSL)
#include <openssl/evp.h>
#elif defined(VELKOR4_HAVE_GCRYPT)
#include <gcrypt.h>
#endif

namespace testing_support {

// MD5 from a library that has nothing to do with ours (also used by the log
// backup tests).
Bytes IndependentMd5(const Bytes& message) {
  // Starts as 16 zero bytes, which is also what callers get when no MD5 library was built in; the
  // test is then already marked as failed.
  Bytes digest(16);
#if defined(VELKOR4_HAVE_OPENSSL)
  unsigned int written = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &written, EVP_md5(), nullptr),
            1);
#elif defined(VELKOR4_HAVE_GCRYPT)
  // libgcrypt wants its version check before other calls. The static variable runs it once, on
  // first use.
  static const bool initialised = gcry_check_version(nullptr) != nullptr;
  EXPECT_TRUE(initialised);
  gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), message.data(), message.size());
#else
  ADD_FAILURE() << "this build has no independent MD5 to check against";
#endif
  return digest;
}

namespace {

using namespace recording::slot;

constexpr unsigned kPort = 63;  // device byte 3

const Bytes kTag = Hex("A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1");

// What the card and reader hold in these tests.
struct Card {
  Bytes identity = Hex("49 44 2D 30 31 32 33 34 35 36 37 38 39 41 42 43");  // byte 7 is "4"
  // Eight bytes are delivered but Header takes the first six, so a test notices if the last two
  // slip in.
  Bytes tmData = Hex("71 72 73 74 75 76 77 78");
  // Set apart from tmData.size() so that a test can report a length that differs from the bytes
  // delivered.
  std::uint32_t tmReported = 8;
  Bytes certificate;  // body
  Bytes signature;
  std::uint32_t signatureReported = 128;
  Card() {
    // Runs from 0xC0 to 0xE7 without repeats, so an excerpt taken from the wrong offset shows.
    for (int i = 0; i < 40; ++i) certificate.push_back(static_cast<std::uint8_t>(0xC0 + i));
    // Counts down through 0x00, 0xFF, 0xFE to 0x81; the cast drops the ninth bit of 0x100.
    for (int i = 0; i < 128; ++i) signature.push_back(static_cast<std::uint8_t>(0x100 - i));
  }
  // Bytes 17 to 22 of the body, here D1 to D6. The certificate needs at least 23 bytes for this.
  Bytes Excerpt() const { return Bytes(certificate.begin() + 17, certificate.begin() + 23); }
  // The expected header is 62 bytes: 1 type, 16 identity, 16 characters '0', 6 TM data, 17 tag and
  // 6 excerpt. With a 128-byte signature that makes the 190 bytes of output.
  Bytes Header(char type) const {
    return Concat({{static_cast<std::uint8_t>(type)},
                   identity,
                   Repeat('0', 16),
                   Bytes(tmData.begin(), tmData.begin() + 6),
                   kTag,
                   Excerpt()});
  }
};

class SignedRecord : public VelkorTest {
 protected:
  // Queues one answer for each read in a successful run. Calls left out, such as selectfile and
  // WriteLogRec, get the driver's default. The card's values are taken here, so a test must change
  // the card before calling this.
  void Script(const Card& card) {
    RecordingDriver& d = Driver(kPort);
    d.Answer(readrec, VK_OK, Concat({Hex("01 10"), card.identity}));
    d.Answer(readACdata, VK_OK, card.tmData, card.tmReported);
    // The file image starts with the body length, low byte first: 40 bytes give 28 00. The first
    // readbin gets that prefix alone, the second the prefix and the body together.
    Bytes image =
        Concat({{static_cast<std::uint8_t>(card.certificate.size()), 0}, card.certificate});
    d.Answer(readbin, VK_OK, Bytes(image.begin(), image.begin() + 2));
    d.Answer(readbin, VK_OK, image);
    d.Answer(recording::slot::rsaPrivateEncrypt, VK_OK, card.signature, card.signatureReported);
  }
  VK_RESULT Sign(unsigned flag, unsigned type, const Bytes& data, std::uint8_t* out,
                 unsigned port = kPort) {
    // The key index 0x105 has a second byte set so that tests can see it dropped. Empty data goes
    // in as a null pointer with length 0.
    return api.SignDatawithHead(flag, type, kTag.data(), 0x105,
                                data.empty() ? nullptr : data.data(),
                                static_cast<unsigned>(data.size()), out, port);
  }
  // The block that the card was asked to sign.
  Call Signing() {
    // Expects exactly one signing call. If there was none, a zeroed Call comes back, so the
    // caller's comparisons fail instead of reading past an empty list.
    auto calls = Driver(kPort).Calls(recording::slot::rsaPrivateEncrypt);
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? Call{} : calls[0];
  }
};

// The pattern rises from 0x11 and repeats after 256 bytes, so shifted or cut data differs from the
// expected block.
Bytes Payload(std::size_t length) {
  Bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(0x11 + i);
  return data;
}

TEST_F(SignedRecord, TypeTwoSignsTheHeaderAndTheMd5OfTheData) {
  Open(kPort);
  // 66 is one more than type 1 accepts, which shows that the limit does not apply to type 2.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{66}, std::size_t{5000}}) {
    Driver(kPort).Reset();
    Card card;
    Script(card);
    Bytes data = Payload(length);
    Guarded<190> out;
    EXPECT_EQ(Sign('0', '2', data, out.data()), VK_OK) << length;

    Call signing = Signing();
    EXPECT_EQ(signing.args[0], 5u);  // the key index's low byte
    // 62 header bytes and a 16-byte digest; the data itself is not in the block.
    EXPECT_EQ(signing.args[2], 78u);
    EXPECT_EQ(signing.device, 3u);
    EXPECT_EQ(Data(signing), Concat({card.Header('2'), IndependentMd5(data)})) << length;
    EXPECT_EQ(out.bytes(), Concat({card.Header('2'), card.signature})) << length;
    EXPECT_TRUE(out.GuardsIntact());
  }
}

TEST_F(SignedRecord, TheCardIsAskedInOrderForIdentityTmDataAndCertificateExcerpt) {
  Open(kPort);
  Card card;
  Script(card);
  Guarded<190> out;
  ASSERT_EQ(Sign('0', '2', Payload(3), out.data()), VK_OK);
  auto calls = Driver(kPort).Calls();
  std::vector<std::uint32_t> slots;
  for (const Call& call : calls) {
    slots.push_back(call.slot);
    EXPECT_EQ(call.device, 3u);
  }
  // The certificate file is selected once and read twice, first for its length and then for its
  // content. The call numbers given to FailCall in later tests count along this list.
  EXPECT_EQ(slots, (std::vector<std::uint32_t>{readrec, readACdata, selectfile, readbin, readbin,
                                               recording::slot::rsaPrivateEncrypt}));
  EXPECT_EQ(calls[0].args[0], 1u);  // the ID record
  EXPECT_EQ(calls[0].args[1], 1u);
  EXPECT_EQ(calls[1].args[0], 0u);  // TM data selector 0
  EXPECT_EQ(calls[2].args[2], 4u);  // certificate file 4
}

TEST_F(SignedRecord, TypeOneShiftsHeaderAndDataOnePlaceUpBehindAZeroByte) {
  Open(kPort);
  // 65 is the most that fits: 1 zero byte, 62 of header and 65 of data make 128. Shorter data is
  // padded with zeros, 55 of them for 10 bytes.
  for (std::size_t length : {std::size_t{0}, std::size_t{10}, std::size_t{65}}) {
    Driver(kPort).Reset();
    Card card;
    Script(card);
    Bytes data = Payload(length);
    Guarded<190> out;
    EXPECT_EQ(Sign('0', '1', data, out.data()), VK_OK) << length;

    Call signing = Signing();
    EXPECT_EQ(signing.args[2], 128u);
    Bytes block = Data(signing);
    EXPECT_EQ(block, Concat({Hex("00"), card.Header('1'), data, Repeat(0, 65 - length)})) << length;
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(block[1], '1');
    // The output header starts with the type, not with the block's zero byte.
    EXPECT_EQ(out.bytes(), Concat({card.Header('1'), card.signature})) << length;
    EXPECT_TRUE(out.GuardsIntact());
  }
}

TEST_F(SignedRecord, RefusalsBeforeAnyCardAccessLeaveTheOutputUntouched) {
  Open(kPort);
  struct Case {
    const char* name;
    unsigned type;
    std::size_t length;
    unsigned port;
    VK_RESULT result;
  };
  // The last two rows break two rules at once and show that the port is checked before the type
  // and the length. 0x3100 has '1' in its second byte and 0 in its low byte, so it counts as type
  // 0.
  for (const Case& c :
       {Case{"type 1, 66 bytes", '1', 66, kPort, VK_BAD_RECORD},
        Case{"type 1, 1000 bytes", '1', 1000, kPort, VK_BAD_RECORD},
        Case{"type 3", '3', 10, kPort, VK_BAD_RECORD}, Case{"type 0", 0, 0, kPort, VK_BAD_RECORD},
        Case{"type 1 in the second byte", 0x3100, 0, kPort, VK_BAD_RECORD},
        Case{"closed port", '2', 10, kPort + 1, VK_PORT_NOT_OPEN},
        Case{"closed port and type 3", '3', 10, kPort + 1, VK_PORT_NOT_OPEN},
        Case{"closed port and 66 bytes", '1', 66, kPort + 1, VK_PORT_NOT_OPEN}}) {
    Guarded<190> out;
    EXPECT_EQ(Sign('1', c.type, Payload(c.length), out.data(), c.port), c.result) << c.name;
    // 0xEE is the buffer's initial fill, so finding it again proves that nothing was written, not
    // even zeros.
    EXPECT_EQ(out.bytes(), Repeat(0xEE, 190)) << c.name;
    EXPECT_TRUE(out.GuardsIntact()) << c.name;
    EXPECT_TRUE(Driver(kPort).Calls().empty()) << c.name;
  }
}

TEST_F(SignedRecord, OnlyTheLowByteOfTheTypeCounts) {
  Open(kPort);
  Card card;
  Script(card);
  Guarded<190> out;
  // The low bytes are '0' and '1', so this is an unlogged type 1 record. Its 65 bytes would be
  // accepted for type 2 as well, hence the check for a 128-byte block.
  EXPECT_EQ(Sign(0x7700 + '0', 0x4200 + '1', Payload(65), out.data()), VK_OK);
  EXPECT_EQ(Signing().args[2], 128u);
  EXPECT_TRUE(Driver(kPort).Calls(WriteLogRec).empty());
}

TEST_F(SignedRecord, AFailedReadClearsTheOutputAndReturnsItsCode) {
  Open(kPort);
  struct Case {
    const char* name;
    std::function<void(Card&, RecordingDriver&)> spoil;
    VK_RESULT result;
    std::uint32_t lastSlot;
  };
  // Calls 1, 2, 3 and 5 are the identity, the TM data, the file selection and the second
  // certificate read. A reported 0x105 counts as 5, one short of the six bytes needed, and a
  // 22-byte certificate ends one byte before the excerpt does.
  std::vector<Case> cases = {
      {"identity", [](Card&, RecordingDriver& d) { d.FailCall(1, 0x6A); }, 0x6A, readrec},
      {"TM data", [](Card&, RecordingDriver& d) { d.FailCall(2, 0x6B); }, 0x6B, readACdata},
      {"TM data of 5 bytes", [](Card& c, RecordingDriver&) { c.tmReported = 5; }, VK_BAD_RECORD,
       readACdata},
      {"TM data of 0x105 bytes", [](Card& c, RecordingDriver&) { c.tmReported = 0x105; },
       VK_BAD_RECORD, readACdata},
      {"certificate selection", [](Card&, RecordingDriver& d) { d.FailCall(3, 0x6C); }, 0x6C,
       selectfile},
      {"certificate of 22 bytes", [](Card& c, RecordingDriver&) { c.certificate.resize(22); },
       VK_MISMATCH, readbin},
      {"certificate read", [](Card&, RecordingDriver& d) { d.FailCall(5, 0x6D); }, 0x6D, readbin},
  };
  for (const Case& c : cases) {
    Driver(kPort).Reset();
    Card card;
    // Must run before Script, which hands the card's values to the driver; a later change to the
    // card would have no effect.
    c.spoil(card, Driver(kPort));
    Script(card);
    Guarded<190> out;
    EXPECT_EQ(Sign('1', '2', Payload(10), out.data()), c.result) << c.name;
    // Zeros instead of the 0xEE fill show that the output was cleared once card access had begun.
    EXPECT_EQ(out.bytes(), Repeat(0, 190)) << c.name;
    EXPECT_TRUE(out.GuardsIntact()) << c.name;
    auto calls = Driver(kPort).Calls();
    ASSERT_FALSE(calls.empty()) << c.name;
    EXPECT_EQ(calls.back().slot, c.lastSlot) << c.name;
  }

  // The two other answers of the certificate reader.
  for (const char* prefix : {"FF FF", "FF 03"}) {
    Driver(kPort).Reset();
    Driver(kPort).Answer(readrec, VK_OK, Concat({Hex("01 10"), Card().identity}));
    Driver(kPort).Answer(readACdata, VK_OK, Card().tmData, 6);
    // Both prefixes end the run at the first readbin: FF FF is reported as a port that is not
    // open, and FF 03, a length of 1023, as a certificate that is too long.
    Driver(kPort).Answer(readbin, VK_OK, Hex(prefix));
    Guarded<190> out;
    EXPECT_EQ(Sign('1', '1', Payload(10), out.data()),
              std::string(prefix) == "FF FF" ? VK_PORT_NOT_OPEN : VK_CERT_TOO_LONG);
    EXPECT_EQ(out.bytes(), Repeat(0, 190)) << prefix;
    EXPECT_TRUE(Driver(kPort).Calls(recording::slot::rsaPrivateEncrypt).empty());
  }
}

TEST_F(SignedRecord, TmDataOfExactlySixBytesIsEnough) {
  Open(kPort);
  Card card;
  card.tmData.resize(6);
  card.tmReported = 0x306;  // only the low byte counts
  Script(card);
  Guarded<190> out;
  EXPECT_EQ(Sign('0', '2', Payload(1), out.data()), VK_OK);
  EXPECT_EQ(out.bytes(), Concat({card.Header('2'), card.signature}));
}

TEST_F(SignedRecord, ARefusedSignatureLeavesTheHeaderFollowedByZeros) {
  Open(kPort);
  Card card;
  Script(card);
  // The sixth call is the signature. The driver still delivers its 128 bytes and replaces just the
  // result, so the zeros below show that the library ignores output from a failed call.
  Driver(kPort).FailCall(6, 0x6E);
  Guarded<190> out;
  EXPECT_EQ(Sign('1', '1', Payload(10), out.data()), 0x6E);
  EXPECT_EQ(out.bytes(), Concat({card.Header('1'), Repeat(0, 128)}));
  EXPECT_TRUE(Driver(kPort).Calls(WriteLogRec).empty());
}

TEST_F(SignedRecord, AnOverLongSignatureIsNotCopiedAndNotLogged) {
  Open(kPort);
  // 129 is the first length past the limit, and 0xFFFFFFFF would pass as -1 in a signed
  // comparison.
  for (std::uint32_t reported : {129u, 256u, 0xFFFFFFFFu}) {
    Driver(kPort).Reset();
    Card card;
    card.signature = Payload(256);  // the driver fills its whole buffer
    card.signatureReported = reported;
    Script(card);
    Guarded<190> out;
    EXPECT_EQ(Sign('1', '2', Payload(10), out.data()), VK_BAD_DRIVER_LENGTH) << reported;
    EXPECT_EQ(out.bytes(), Concat({card.Header('2'), Repeat(0, 128)})) << reported;
    EXPECT_TRUE(out.GuardsIntact()) << reported;
    EXPECT_TRUE(Driver(kPort).Calls(WriteLogRec).empty()) << reported;
  }
}

TEST_F(SignedRecord, AShorterSignatureIsCopiedAsLongAsReported) {
  Open(kPort);
  Card card;
  card.signatureReported = 100;
  Script(card);
  Guarded<190> out;
  EXPECT_EQ(Sign('0', '2', Payload(10), out.data()), VK_OK);
  // 62 header bytes and 100 signature bytes leave 28 zeros at the end of the 190, although the
  // driver delivered 128.
  EXPECT_EQ(out.bytes(),
            Concat({card.Header('2'), Bytes(card.signature.begin(), card.signature.begin() + 100),
                    Repeat(0, 28)}));
}

TEST_F(SignedRecord, ALogEntryIsWrittenForTheFlagOrForACardMarkedFive) {
  Open(kPort);
  struct Case {
    unsigned flag;
    std::uint8_t identityByte7;
    bool logged;
  };
  // Either condition is enough: flag '1' or identity byte 7 equal to '5'. 0x131 has the low byte
  // '1' and logs, while 0x135 has '5' there and does not, since '5' matters in the identity and
  // not in the flag.
  for (const Case& c : {Case{'1', '4', true}, Case{'0', '4', false}, Case{'0', '5', true},
                        Case{'1', '5', true}, Case{0x131, '4', true}, Case{'2', '4', false},
                        Case{0, '4', false}, Case{0x135, '4', false}}) {
    for (unsigned type : {unsigned{'1'}, unsigned{'2'}}) {
      Driver(kPort).Reset();
      Card card;
      card.identity[7] = c.identityByte7;
      card.identity[6] = '5';  // the neighbours do not count
      card.identity[8] = '5';
      Script(card);
      Guarded<190> out;
      EXPECT_EQ(Sign(c.flag, type, Payload(20), out.data()), VK_OK);
      auto logs = Driver(kPort).Calls(WriteLogRec);
      ASSERT_EQ(logs.size(), c.logged ? 1u : 0u) << c.flag << " " << c.identityByte7;
      if (c.logged) {
        EXPECT_EQ(logs[0].args[0], 2u);
        // The log record is 20 bytes: two zeros, the 17-byte tag and a closing zero.
        EXPECT_EQ(logs[0].args[1], 20u);
        EXPECT_EQ(logs[0].device, 3u);
        EXPECT_EQ(Data(logs[0]), Concat({Hex("00 00"), kTag, Hex("00")}));
        EXPECT_EQ(Driver(kPort).Calls().back().slot, WriteLogRec);  // after the signature
      }
      EXPECT_EQ(out.bytes(), Concat({card.Header(static_cast<char>(type)), card.signature}));
    }
  }
}

TEST_F(SignedRecord, AFailingLogWriteReturnsItsCodeAfterTheWholeRecord) {
  Open(kPort);
  // 0x00 is among the failures, so a zero from the log write must come back as it is and not be
  // turned into VK_OK.
  for (std::uint8_t code : {std::uint8_t{0x00}, std::uint8_t{0x6F}, std::uint8_t{VK_BAD_RECORD}}) {
    Driver(kPort).Reset();
    Card card;
    Script(card);
    Driver(kPort).Answer(WriteLogRec, code);
    Guarded<190> out;
    EXPECT_EQ(Sign('1', '2', Payload(30), out.data()), code);
    // The log is written last, so its failure changes the return code but leaves the finished
    // record in the output.
    EXPECT_EQ(out.bytes(), Concat({card.Header('2'), card.signature}));
    EXPECT_TRUE(out.GuardsIntact());
  }
}

}  // namespace
}  // namespace testing_support
