// UEA_C and softUEA_M: the keystream mode combined here, the driver's own
// cipher for every other mode, and failures passed on unchanged.
#include <algorithm>
#include <cstdint>

#include "tests/support/velkor_test.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// Fixture for tests that work on port 36, which is row 3 and reaches the driver as device 6. The
// port has to be closed before the base TearDown, which unloads the library and clears api.
class Uea : public VelkorTest {
 protected:
  // Ports still open at detach keep their contexts; close the test's port.
  void TearDown() override {
    // The pointer is null when the library did not load. The result is ignored because a test may
    // have closed the port itself.
    if (api.CloseCom != nullptr) api.CloseCom(36);
    VelkorTest::TearDown();
  }
};

// XORed with kKeystream, the first sixteen bytes all become F0 (00 ^ F0, 11 ^ E1 and so on) and
// the last three become 11 22 33. At 19 bytes the data also ends off a 16-byte boundary.
const Bytes kInput = Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 10 20 30");
const Bytes kKeystream = Hex("F0 E1 D2 C3 B4 A5 96 87 78 69 5A 4B 3C 2D 1E 0F 01 02 03");

TEST_F(Uea, KeystreamModeCombinesTheCardKeystream) {
  for (unsigned mode : {0x01u, 0x0101u, 0xFFFFFF01u}) {  // only the low byte counts
    Open(36);
    Driver(36).Answer(getlsUseK, VK_OK, kKeystream);
    Guarded<19> output;
    ASSERT_EQ(api.UEA_C(mode, 0xCAFEBABE, kInput.data(), 19, output.data(), 36), VK_OK) << mode;
    Bytes expected(19);
    for (int i = 0; i < 19; ++i) expected[i] = kInput[i] ^ kKeystream[i];
    EXPECT_EQ(output.bytes(), expected) << mode;
    EXPECT_TRUE(output.GuardsIntact());

    auto calls = Driver(36).Calls();
    // One call in total, so the driver's own cipher was not asked as well.
    ASSERT_EQ(calls.size(), 1u) << mode;
    EXPECT_EQ(calls[0].slot, getlsUseK);
    EXPECT_EQ(calls[0].device, 6u);
    ASSERT_EQ(calls[0].argc, 6u);
    EXPECT_EQ(calls[0].args[0], 0x0Bu);
    EXPECT_EQ(calls[0].args[1], 1u);
    EXPECT_EQ(calls[0].args[2], 16u);
    EXPECT_EQ(calls[0].args[3], 0xCAFEBABEu);
    EXPECT_EQ(calls[0].args[4], 19u);
    ASSERT_EQ(api.CloseCom(36), VK_CLOSED);
  }
}

// Mode 1 with the input and output in one buffer, at the same place or
// shifted by a few bytes either way: the result is what separate buffers
// give, from the same single keystream request into the caller's output.
// Nothing outside the output range changes.
TEST_F(Uea, KeystreamModeInPlaceAndOverlappingGiveWhatSeparateBuffersGive) {
  struct Layout {
    const char* name;
    std::size_t input;  // offsets in one shared buffer
    std::size_t output;
    std::size_t length;
  };
  // Inputs of 19 bytes at offset 8 end at 26: output at 26 shares that one byte, output at 27
  // none. The driver writes its keystream straight into the output, so where the ranges overlap it
  // overwrites input bytes that the XOR still needs.
  const Layout kLayouts[] = {
      {"separate", 8, 40, 19},          {"in place", 8, 8, 19},
      {"output 3 bytes on", 8, 11, 19}, {"output 3 bytes back", 11, 8, 19},
      {"one byte shared", 8, 26, 19},   {"adjacent", 8, 27, 19},
      {"in place, long", 8, 8, 5000},   {"output 7 bytes back, long", 15, 8, 5000},
  };
  Open(36);
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    Bytes input(layout.length);
    Bytes keystream(layout.length);
    for (std::size_t i = 0; i < layout.length; ++i) {
      input[i] = static_cast<std::uint8_t>(i * 7 + 1);
      // The unsigned subtraction wraps from i = 19 on (19 * 13 = 247, above 0xF0), and the cast
      // keeps the low byte.
      keystream[i] = static_cast<std::uint8_t>(0xF0 - i * 13);
    }
    Bytes memory(layout.length + 64, 0xC6);
    std::copy(input.begin(), input.end(), memory.begin() + layout.input);
    // Copied after the input is in place, so comparing whole buffers also covers the filler and
    // the input bytes that the output does not reach.
    Bytes expected = memory;
    for (std::size_t i = 0; i < layout.length; ++i) {
      expected[layout.output + i] = input[i] ^ keystream[i];
    }
    std::uint8_t* output = memory.data() + layout.output;
    Driver(36).Reset();
    Driver(36).Answer(getlsUseK, VK_OK, keystream);
    ASSERT_EQ(api.UEA_C(1, 0x5EED, memory.data() + layout.input, static_cast<int>(layout.length),
                        output, 36),
              VK_OK);
    EXPECT_EQ(memory, expected);
    auto calls = Driver(36).Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, getlsUseK);
    EXPECT_EQ(calls[0].args[3], 0x5EEDu);
    EXPECT_EQ(calls[0].args[4], layout.length);
    // The output address is compared by its low 32 bits only.
    EXPECT_EQ(calls[0].args[5],
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(output)));
  }
}

// A failed keystream request in place leaves what the driver wrote, as with
// separate buffers; lengths of 0 or less combine nothing.
TEST_F(Uea, KeystreamModeInPlaceFailuresAndEmptyLengths) {
  Open(36);
  Bytes buffer = kInput;
  Driver(36).Answer(getlsUseK, 0x45, kKeystream);
  EXPECT_EQ(api.UEA_C(1, 7, buffer.data(), 19, buffer.data(), 36), 0x45);
  EXPECT_EQ(buffer, kKeystream);
  // The last value is INT_MIN, written as a subtraction because 2147483648 does not fit an int
  // literal.
  for (int length : {0, -1, -0x7FFFFFFF - 1}) {
    buffer = kInput;
    Driver(36).Answer(getlsUseK, VK_OK, {});
    EXPECT_EQ(api.UEA_C(1, 7, buffer.data(), length, buffer.data(), 36), VK_OK) << length;
    EXPECT_EQ(buffer, kInput) << length;
  }
  // One failed request and three with lengths of 0 or less: a length that combines nothing still
  // reaches the driver.
  EXPECT_EQ(Driver(36).Calls(getlsUseK).size(), 4u);
}

TEST_F(Uea, FailedKeystreamIsReturnedWithoutCombining) {
  Open(36);
  // 0x00 is among the failures: a zero from the driver is not success, and it too must come back
  // with the keystream left as it is.
  for (std::uint8_t code : {0x00, 0x30, 0x45, 0x64, 0xFF}) {
    Driver(36).Answer(getlsUseK, code, kKeystream);
    Guarded<19> output;
    EXPECT_EQ(api.UEA_C(1, 7, kInput.data(), 19, output.data(), 36), code);
    EXPECT_EQ(output.bytes(), kKeystream) << int(code);  // what the driver left, not XORed
  }
}

TEST_F(Uea, ZeroLengthStillAsksForTheKeystream) {
  Open(36);
  Driver(36).Answer(getlsUseK, 0x47);
  Guarded<4> output(0x99);
  EXPECT_EQ(api.UEA_C(1, 7, kInput.data(), 0, output.data(), 36), 0x47);
  // The single queued answer went to the call before, so this one gets the driver's default
  // result. The 0x47 above could only have come from the driver, which shows that length 0 does
  // not return early.
  EXPECT_EQ(api.UEA_C(1, 7, kInput.data(), 0, output.data(), 36), VK_OK);
  auto calls = Driver(36).Calls(getlsUseK);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args[4], 0u);
  EXPECT_EQ(output.bytes(), Repeat(0x99, 4));
}

TEST_F(Uea, NegativeLengthCombinesNothing) {
  Open(36);
  Guarded<4> output(0x99);
  EXPECT_EQ(api.UEA_C(1, 7, kInput.data(), -5, output.data(), 36), VK_OK);
  EXPECT_EQ(output.bytes(), Repeat(0x99, 4));
  EXPECT_TRUE(output.GuardsIntact());
}

TEST_F(Uea, OtherModesUseTheDriverCipher) {
  Open(36);
  // 0x100 has a low byte of 0 and so belongs here, while 0x0101 selects the keystream mode.
  for (unsigned mode : {0u, 2u, 0x7Fu, 0xFFu, 0x100u}) {
    Driver(36).Reset();
    Driver(36).Answer(UEAEncryptDecrypt, VK_OK, kKeystream, 0xDEADBEEF);
    Guarded<19> output;
    ASSERT_EQ(api.UEA_C(mode, 0x12345678, kInput.data(), 19, output.data(), 36), VK_OK) << mode;
    EXPECT_EQ(output.bytes(), kKeystream) << mode;  // the driver's result, untouched here
    EXPECT_TRUE(output.GuardsIntact());
    auto calls = Driver(36).Calls();
    ASSERT_EQ(calls.size(), 1u) << mode;
    EXPECT_EQ(calls[0].slot, UEAEncryptDecrypt) << mode;
    EXPECT_EQ(calls[0].device, 6u);
    ASSERT_EQ(calls[0].argc, 5u);
    EXPECT_EQ(calls[0].args[0], 0x12345678u);
    EXPECT_EQ(calls[0].args[2], 19u);
    EXPECT_NE(calls[0].args[4], 0u);  // a scratch value of the library's
    EXPECT_EQ(Data(calls[0]), kInput);
  }
  for (std::uint8_t code : {0x00, 0x32, 0x64, 0xFF}) {
    // No output bytes are queued this time; only the unchanged return of the driver's code is
    // checked, 0x00 included.
    Driver(36).Answer(UEAEncryptDecrypt, code);
    Guarded<19> output;
    EXPECT_EQ(api.UEA_C(2, 0, kInput.data(), 19, output.data(), 36), code);
  }
}

TEST_F(Uea, ClosedPortGivesDAndNoDriverCall) {
  Open(36);
  ASSERT_EQ(api.CloseCom(36), VK_CLOSED);
  // Forgets what opening and closing recorded, so the empty list at the end shows that the UEA_C
  // calls were refused before reaching the driver.
  Driver(36).Reset();
  for (unsigned mode : {1u, 2u}) {
    Guarded<19> output(0x77);
    EXPECT_EQ(api.UEA_C(mode, 0, kInput.data(), 19, output.data(), 36), VK_PORT_NOT_OPEN);
    // Port 37 shares the driver module of port 36 but was never opened in this test.
    EXPECT_EQ(api.UEA_C(mode, 0, kInput.data(), 19, output.data(), 37), VK_PORT_NOT_OPEN);
    EXPECT_EQ(output.bytes(), Repeat(0x77, 19));
  }
  EXPECT_TRUE(Driver(36).Calls().empty());
}

TEST_F(Uea, PortArgumentCountsOnlyItsLowByte) {
  Open(36);
  Driver(36).Answer(getlsUseK, VK_OK, kKeystream);
  Guarded<19> output;
  // 0x4400 + 36 is 0x4424, whose low byte 0x24 is 36 again, so the call lands on the open port.
  EXPECT_EQ(api.UEA_C(1, 0, kInput.data(), 19, output.data(), 0x4400 + 36), VK_OK);
  EXPECT_EQ(Driver(36).Calls(getlsUseK).size(), 1u);
}

TEST_F(Uea, SoftUeaMDoesNothing) {
  Open(36);
  EXPECT_EQ(api.softUEA_M(1, 2, 36), 0);
  // Port 0 was not opened here, yet the result is 0 and not VK_PORT_NOT_OPEN as from UEA_C.
  EXPECT_EQ(api.softUEA_M(0xFFFFFFFF, 0, 0), 0);
  EXPECT_TRUE(Driver(36).Calls().empty());
}

}  // namespace
}  // namespace testing_support
