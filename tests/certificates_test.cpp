// Certificate files: the two-byte little-endian prefix, the empty mark, the
// stored-length rules and slices of the body.
#include "tests/support/velkor_test.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// Calls pass 34 and the driver is expected to record device 4. The tests use 35 as a port that is
// not open.
constexpr unsigned kPort = 34;  // device byte 4

// A body whose bytes differ from their neighbours and from the guard fill.
Bytes Body(std::size_t length) {
  // Neighbours differ by 7 modulo 256, and the pattern repeats after 256 bytes.
  Bytes body(length);
  for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return body;
}

// Low byte first: 300 is 1 * 256 + 44, giving 2C 01. Two bytes hold lengths up to 65535.
Bytes Prefix(std::size_t length) {
  return {static_cast<std::uint8_t>(length % 256), static_cast<std::uint8_t>(length / 256)};
}

class Certificates : public VelkorTest {
 protected:
  // Scripts a card file holding image: the prefix read, then the whole image.
  void StoreImage(const Bytes& image) {
    // The two answers are used in the order they are scripted, matching the reader's two reads:
    // the first gets the prefix alone, the second the image from its start. The image must hold at
    // least two bytes, or the range here runs past its end.
    Driver(kPort).Answer(readbin, VK_OK, Bytes(image.begin(), image.begin() + 2));
    Driver(kPort).Answer(readbin, VK_OK, image);
  }
  // Gives a prefix that agrees with the body. Tests that need a particular prefix call StoreImage
  // or script the driver directly.
  void StoreBody(const Bytes& body) { StoreImage(Concat({Prefix(body.size()), body})); }
};

TEST_F(Certificates, WriteSendsTheLittleEndianPrefixAndTheBody) {
  Open(kPort);
  struct Case {
    std::size_t length;
    const char* prefix;
  };
  // 528 is 2 * 256 + 16, so its prefix 10 02 would show swapped bytes. 1022 is the longest body
  // accepted, 1024 bytes with its prefix.
  for (const Case& c : {Case{0, "00 00"}, Case{1, "01 00"}, Case{300, "2C 01"}, Case{528, "10 02"},
                        Case{1022, "FE 03"}}) {
    Driver(kPort).Reset();
    Bytes body = Body(c.length);
    EXPECT_EQ(api.WriteCER(0x305, static_cast<unsigned>(c.length), body.data(), kPort), VK_OK);
    auto calls = Driver(kPort).Calls();
    // The file must be selected before it is written, so the order of the two calls is checked as
    // well as their number.
    ASSERT_EQ(calls.size(), 2u) << c.length;
    EXPECT_EQ(calls[0].slot, selectfile);
    ASSERT_EQ(calls[0].argc, 3u);
    EXPECT_EQ(calls[0].args[0], 0u);
    EXPECT_EQ(calls[0].args[1], 0u);
    EXPECT_EQ(calls[0].args[2], 5u);  // the file identifier's low byte
    EXPECT_EQ(calls[0].device, 4u);
    EXPECT_EQ(calls[1].slot, updatebin);
    EXPECT_EQ(calls[1].args[0], c.length + 2) << c.length;
    EXPECT_EQ(calls[1].device, 4u);
    EXPECT_EQ(Data(calls[1]), Concat({Hex(c.prefix), body})) << c.length;
  }
}

TEST_F(Certificates, WriteRefusesABodyAbove1022BeforeLookingAtThePort) {
  Open(kPort);
  Bytes body = Body(1100);
  // 1023 is the first length refused. For 0xFFFFFFFF, adding the two prefix bytes in 32 bits would
  // wrap to 1, so the limit has to be tested on the length itself.
  for (unsigned length : {1023u, 1024u, 0x10000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(api.WriteCER(5, length, body.data(), kPort), VK_CERT_TOO_LONG) << length;
    EXPECT_EQ(api.WriteCER(5, length, body.data(), 35), VK_CERT_TOO_LONG) << "closed port";
  }
  EXPECT_TRUE(Driver(kPort).Calls().empty());
  // The longest allowed body gets past the length check, and only then does the closed port decide
  // the result.
  EXPECT_EQ(api.WriteCER(5, 1022, body.data(), 35), VK_PORT_NOT_OPEN);
  EXPECT_TRUE(Driver(kPort).Calls().empty());
}

TEST_F(Certificates, WriteStopsAtAFailedSelectionAndReturnsTheDriversCodes) {
  Open(kPort);
  Bytes body = Body(10);
  Driver(kPort).Answer(selectfile, 0x6A);
  EXPECT_EQ(api.WriteCER(5, 10, body.data(), kPort), 0x6A);
  EXPECT_TRUE(Driver(kPort).Calls(updatebin).empty());

  // The failing selection was used up by the call before, so this one selects successfully and
  // returns the code of the write.
  Driver(kPort).Answer(updatebin, 0x90);
  EXPECT_EQ(api.WriteCER(5, 10, body.data(), kPort), 0x90);
}

TEST_F(Certificates, ReadReturnsTheStoredBodyAndItsLength) {
  Open(kPort);
  for (std::size_t length : {std::size_t{1}, std::size_t{300}, std::size_t{1022}}) {
    Driver(kPort).Reset();
    Bytes body = Body(length);
    StoreBody(body);
    Guarded<1022> out;
    unsigned int stored = 0xDEADBEEF;
    EXPECT_EQ(api.ReadCER(0x106, &stored, out.data(), kPort), VK_OK);
    EXPECT_EQ(stored, length);
    Bytes got = out.bytes();
    EXPECT_EQ(Bytes(got.begin(), got.begin() + length), body);
    // Bytes beyond the stored length keep their fill: the reader copies the body's length, not the
    // size of the caller's buffer.
    EXPECT_EQ(Bytes(got.begin() + length, got.end()), Repeat(0xEE, 1022 - length));
    EXPECT_TRUE(out.GuardsIntact());

    auto calls = Driver(kPort).Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, selectfile);
    EXPECT_EQ(calls[0].args[2], 6u);
    EXPECT_EQ(calls[1].slot, readbin);
    EXPECT_EQ(calls[1].args[0], 2u);
    EXPECT_EQ(calls[2].slot, readbin);
    EXPECT_EQ(calls[2].args[0], length + 2);  // the whole image, prefix included
    EXPECT_EQ(calls[2].device, 4u);
  }
}

TEST_F(Certificates, ReadOfAnEmptyBodyCopiesNothing) {
  Open(kPort);
  // The file holds a prefix and nothing else. Length 0 is a success, and the caller's 77 must be
  // replaced by 0.
  StoreImage(Hex("00 00"));
  Guarded<1022> out;
  unsigned int stored = 77;
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), VK_OK);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 1022));
  EXPECT_TRUE(out.GuardsIntact());
}

// FF FF read as a length would be 65535 and give the too-long result, so the mark must be
// recognised before the limit is applied. It shares its result code with a closed port; the single
// read shows that the card was asked.
TEST_F(Certificates, TheEmptyMarkGivesDAndLeavesTheLengthAsTheCallerSetIt) {
  Open(kPort);
  Driver(kPort).Answer(readbin, VK_OK, Hex("FF FF"));
  Guarded<1022> out;
  unsigned int stored = 0xDEADBEEF;
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), VK_PORT_NOT_OPEN);
  EXPECT_EQ(stored, 0xDEADBEEFu);
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 1022));
  EXPECT_EQ(Driver(kPort).Calls(readbin).size(), 1u);
}

// The mark needs both bytes to be FF. FF 00 is the ordinary length 255, and byte 255 of the
// output, the first after the body, must stay untouched.
TEST_F(Certificates, OneFFByteAloneIsALength) {
  Open(kPort);
  Bytes body = Body(255);
  StoreImage(Concat({Hex("FF 00"), body}));
  Guarded<1022> out;
  unsigned int stored = 0;
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), VK_OK);
  EXPECT_EQ(stored, 255u);
  Bytes got = out.bytes();
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 255), body);
  EXPECT_EQ(got[255], 0xEE);

  // 0x00 0xFF is a length too (65280), and above the limit.
  Driver(kPort).Answer(readbin, VK_OK, Hex("00 FF"));
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), VK_CERT_TOO_LONG);
  EXPECT_EQ(stored, 65280u);
}

TEST_F(Certificates, AStoredLengthAbove1022GivesFWithTheLengthAndNoSecondRead) {
  Open(kPort);
  // FF 03 is 3 * 256 + 255 = 1023, one above the limit. The length is still handed out, so a
  // caller can see what was refused.
  Driver(kPort).Answer(readbin, VK_OK, Hex("FF 03"));
  Guarded<1022> out;
  unsigned int stored = 0;
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), VK_CERT_TOO_LONG);
  EXPECT_EQ(stored, 1023u);
  EXPECT_EQ(Driver(kPort).Calls(readbin).size(), 1u);
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 1022));
}

TEST_F(Certificates, ReadReturnsTheDriversCodeOfEachStep) {
  Open(kPort);
  Guarded<1022> out;
  unsigned int stored = 0xDEADBEEF;

  Driver(kPort).Answer(selectfile, 0x6A);
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), 0x6A);
  EXPECT_TRUE(Driver(kPort).Calls(readbin).empty());

  Driver(kPort).Reset();
  // The failed read delivers a plausible prefix, 05 00, which must be ignored: the caller's length
  // stays as it was and no second read follows.
  Driver(kPort).Answer(readbin, 0x6B, Hex("05 00"));
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), 0x6B);
  EXPECT_EQ(stored, 0xDEADBEEFu);
  EXPECT_EQ(Driver(kPort).Calls(readbin).size(), 1u);

  // A failing second read: its code, with the stored length already out.
  Driver(kPort).Reset();
  Driver(kPort).Answer(readbin, VK_OK, Hex("05 00"));
  Driver(kPort).Answer(readbin, 0x6C);
  EXPECT_EQ(api.ReadCER(6, &stored, out.data(), kPort), 0x6C);
  EXPECT_EQ(stored, 5u);
  EXPECT_TRUE(out.GuardsIntact());
}

TEST_F(Certificates, SlicesInsideTheBodyAreCopiedAndOthersGiveE) {
  Open(kPort);
  constexpr std::size_t kLength = 30;
  Bytes body = Body(kLength);
  struct Case {
    unsigned offset;
    unsigned count;
    VK_RESULT result;
  };
  // A slice is valid when offset + count is at most 30, so 30 + 0 passes and 31 + 0 does not. The
  // last two cases would wrap to 0 if added in 32 bits, and must be refused all the same.
  for (const Case& c : {Case{0, 30, VK_OK}, Case{0, 31, VK_MISMATCH}, Case{29, 1, VK_OK},
                        Case{29, 2, VK_MISMATCH}, Case{10, 20, VK_OK}, Case{10, 21, VK_MISMATCH},
                        Case{30, 0, VK_OK}, Case{31, 0, VK_MISMATCH}, Case{0, 0, VK_OK},
                        Case{1, 0xFFFFFFFF, VK_MISMATCH}, Case{0xFFFFFFFF, 1, VK_MISMATCH}}) {
    Driver(kPort).Reset();
    StoreBody(body);
    Guarded<32> out;
    EXPECT_EQ(api.ReadCERwithoffset(0x104, c.offset, c.count, out.data(), kPort), c.result)
        << c.offset << "+" << c.count;
    Bytes got = out.bytes();
    // A refused slice must leave the buffer at its fill; a partial copy of the bytes that do exist
    // would fail the comparison.
    std::size_t copied = c.result == VK_OK ? c.count : 0;
    Bytes expected = Repeat(0xEE, 32);
    for (std::size_t i = 0; i < copied; ++i) expected[i] = body[c.offset + i];
    EXPECT_EQ(got, expected) << c.offset << "+" << c.count;
    EXPECT_TRUE(out.GuardsIntact());
    auto selections = Driver(kPort).Calls(selectfile);
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].args[2], 4u);
  }
}

TEST_F(Certificates, ASliceEndingAtTheLastBodyByteHasExactlyCountBytesOfRoom) {
  Open(kPort);
  Bytes body = Body(23);
  StoreBody(body);
  // 17 + 6 = 23 is exactly the end of the body, and the buffer has no spare byte, so one byte too
  // many would hit the guard.
  Guarded<6> out;
  EXPECT_EQ(api.ReadCERwithoffset(4, 17, 6, out.data(), kPort), VK_OK);
  EXPECT_EQ(out.bytes(), Bytes(body.begin() + 17, body.end()));
  EXPECT_TRUE(out.GuardsIntact());
}

// There is no Reset between the steps, so each script must be used up by its own call; an answer
// left over would be taken by the next one.
TEST_F(Certificates, SliceReadingPassesOnTheReadersRefusals) {
  Open(kPort);
  Guarded<6> out;
  Driver(kPort).Answer(readbin, VK_OK, Hex("FF FF"));
  EXPECT_EQ(api.ReadCERwithoffset(4, 0, 1, out.data(), kPort), VK_PORT_NOT_OPEN);
  Driver(kPort).Answer(readbin, VK_OK, Hex("FF 03"));
  EXPECT_EQ(api.ReadCERwithoffset(4, 0, 1, out.data(), kPort), VK_CERT_TOO_LONG);
  Driver(kPort).Answer(selectfile, 0x6A);
  EXPECT_EQ(api.ReadCERwithoffset(4, 0, 1, out.data(), kPort), 0x6A);
  Driver(kPort).Answer(readbin, VK_OK, Hex("02 00"));
  // The failing second read delivers a full image, yet none of it may reach the caller.
  Driver(kPort).Answer(readbin, 0x6C, Hex("02 00 01 02"));
  EXPECT_EQ(api.ReadCERwithoffset(4, 0, 1, out.data(), kPort), 0x6C);
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 6));
  EXPECT_TRUE(out.GuardsIntact());
}

TEST_F(Certificates, AClosedPortGivesDWithNoDriverCall) {
  Open(kPort);
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  Driver(kPort).Reset();
  Bytes body = Body(10);
  Guarded<1022> out;
  unsigned int stored = 0xDEADBEEF;
  EXPECT_EQ(api.WriteCER(5, 10, body.data(), kPort), VK_PORT_NOT_OPEN);
  // This code also stands for the empty mark, so the check for no driver calls at the end is what
  // shows that the port was refused.
  EXPECT_EQ(api.ReadCER(5, &stored, out.data(), kPort), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.ReadCERwithoffset(5, 0, 1, out.data(), kPort), VK_PORT_NOT_OPEN);
  EXPECT_EQ(stored, 0xDEADBEEFu);
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 1022));
  EXPECT_TRUE(Driver(kPort).Calls().empty());
}

}  // namespace
}  // namespace testing_support
