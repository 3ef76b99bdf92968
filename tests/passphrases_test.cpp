// VerifyPasswd, ModifyPasswd, FAModifyPasswd, FAUnlockPass and FAreloadPass.
#include <cstring>
#include <functional>

#include "tests/support/velkor_test.h"
#include "velkor4_settings.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// The recorded arguments are compared as 32-bit values, so on a 64-bit build only the low half of
// a pointer takes part. The step through uintptr_t is needed because a pointer can't be cast
// directly to a narrower integer.
std::uint32_t Address(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Takes the characters without the closing NUL, so nothing ends the text in memory. Values that
// need a NUL get it appended explicitly with Concat.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// What the recording driver captures of a descriptor: its length, then that
// many bytes from its pointer.
Bytes Descriptor(const Bytes& value, std::size_t length) {
  // The length must not exceed the size of the value, or the range runs past its end, and it must
  // fit in one byte. Descriptor(kPin, 6) gives seven bytes: 6, then "314159".
  return Concat(
      {Bytes{static_cast<std::uint8_t>(length)}, Bytes(value.begin(), value.begin() + length)});
}

const Bytes kPin = Text("314159XY");  // 8 bytes: only 6 may be taken
// These three values come from the build's settings, so the tests follow whatever is configured.
// They index into them without checking: the second and admin passphrases need at least 8
// characters and the reserved PIN at least 6.
const Bytes kSecondPassphrase = Text(VELKOR4_SETTING_SECOND_PASSPHRASE);
const Bytes kAdminPassphrase = Text(VELKOR4_SETTING_ADMIN_PASSPHRASE);
const Bytes kReservedPin = Text(VELKOR4_SETTING_RESERVED_PIN);

class Passphrases : public VelkorTest {};

TEST_F(Passphrases, VerifyStopsAfterARefusedPin) {
  Open(47);
  // A recognisable start value, so that the last check can show that a refused PIN leaves the
  // caller's variable as it was.
  std::uint32_t passOn = 0xDEADBEEF;
  Driver(47).Answer(verifypassphrase, 0x56);
  EXPECT_EQ(api.VerifyPasswd(kPin.data(), &passOn, 47), 0x56);
  auto calls = Driver(47).Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, verifypassphrase);
  ASSERT_EQ(calls[0].argc, 3u);
  EXPECT_EQ(calls[0].args[1], 0u);
  EXPECT_EQ(calls[0].args[2], Address(&passOn));
  EXPECT_EQ(calls[0].device, 7u);
  EXPECT_EQ(Data(calls[0]), Descriptor(kPin, 6));
  EXPECT_EQ(passOn, 0xDEADBEEFu);
}

TEST_F(Passphrases, VerifyPresentsSecondPassphraseAfterAnAcceptedPin) {
  Open(47);
  // Whatever the second presentation answers is the result of the whole call, including 0x00,
  // which must not be turned into another code.
  for (int second : {VK_OK, 0x63, 0x00}) {
    Driver(47).Reset();
    std::uint32_t passOn = 0;
    // The two answers are queued for the same slot and used in order: the first accepts the PIN,
    // the second answers the passphrase at index 1.
    Driver(47).Answer(verifypassphrase, VK_OK);
    Driver(47).Answer(verifypassphrase, second);
    EXPECT_EQ(api.VerifyPasswd(kPin.data(), &passOn, 47), second);
    auto calls = Driver(47).Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].slot, verifypassphrase);
    ASSERT_EQ(calls[1].argc, 3u);
    EXPECT_EQ(calls[0].args[1], 0u);
    EXPECT_EQ(calls[1].args[1], 1u);
    EXPECT_EQ(calls[1].args[2], Address(&passOn));  // the same pass-on address both times
    EXPECT_EQ(calls[1].device, 7u);
    EXPECT_EQ(Data(calls[0]), Descriptor(kPin, 6));
    EXPECT_EQ(Data(calls[1]), Descriptor(kSecondPassphrase, 8));
  }
}

TEST_F(Passphrases, ModifyTakesLength6ForIndex0And8ForEveryOtherIndex) {
  Open(47);
  const Bytes current = Text("ABCDEFGHIJ");
  const Bytes next = Text("0123456789");
  struct Case {
    unsigned index;
    std::uint32_t passedIndex;
    std::size_t length;
  };
  // The index is cut to its low byte before the length is chosen. 0x100 becomes 0 and so takes
  // length 6, though the uncut value is not zero; 0x1FF becomes 255 and takes 8.
  for (const Case& c : {Case{0, 0, 6}, Case{1, 1, 8}, Case{2, 2, 8}, Case{255, 255, 8},
                        Case{0x100, 0, 6}, Case{0x1FF, 255, 8}}) {
    Driver(47).Reset();
    EXPECT_EQ(api.ModifyPasswd(current.data(), next.data(), c.index, 47), VK_OK) << c.index;
    auto calls = Driver(47).Calls();
    ASSERT_EQ(calls.size(), 1u) << c.index;
    EXPECT_EQ(calls[0].slot, setpassphrase);
    ASSERT_EQ(calls[0].argc, 3u);
    EXPECT_EQ(calls[0].args[1], c.passedIndex) << c.index;
    EXPECT_EQ(calls[0].device, 7u);
    // Both descriptors arrive in one call, current before next. For index 0 that is 6, "ABCDEF",
    // 6, "012345", which also shows that the longer inputs are cut.
    EXPECT_EQ(Data(calls[0]), Concat({Descriptor(current, c.length), Descriptor(next, c.length)}))
        << c.index;
  }
  // A driver code other than VK_OK must come back unchanged. Only the result is checked here, so
  // the calls left from the loop do no harm.
  Driver(47).Answer(setpassphrase, 0x71);
  EXPECT_EQ(api.ModifyPasswd(current.data(), next.data(), 1, 47), 0x71);
}

TEST_F(Passphrases, ChangePinHandsBothPinsOnWithLength6) {
  Open(47);
  const Bytes oldPin = Text("OLDPIN");
  const Bytes newPin = Text("NEWPIN");
  Driver(47).Answer(changepin, 0x5E);
  EXPECT_EQ(api.FAModifyPasswd(oldPin.data(), newPin.data(), 47), 0x5E);
  auto calls = Driver(47).Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, changepin);
  ASSERT_EQ(calls[0].argc, 4u);
  // The caller's own pointers go to the driver with a separate length for each, not wrapped in
  // descriptors as in ModifyPasswd. The captured data therefore holds the two PINs without length
  // bytes.
  EXPECT_EQ(calls[0].args[0], Address(oldPin.data()));
  EXPECT_EQ(calls[0].args[1], 6u);
  EXPECT_EQ(calls[0].args[2], Address(newPin.data()));
  EXPECT_EQ(calls[0].args[3], 6u);
  EXPECT_EQ(calls[0].device, 7u);
  EXPECT_EQ(Data(calls[0]), Concat({oldPin, newPin}));
}

TEST_F(Passphrases, ChangePinRefusesReservedValues) {
  Open(47);
  const Bytes oldPin = Text("OLDPIN");
  const std::vector<Bytes> refused = {
      kReservedPin,                            // exactly ReservedPin
      Concat({kReservedPin, Text("XY")}),      // whatever follows its 6 bytes
      Concat({kReservedPin, Bytes{0}}),        //
      kAdminPassphrase,                        // AdminPassphrase as 8-character text
      Concat({kAdminPassphrase, Text("ZZ")}),  // compared over 8 characters only
  };
  for (const Bytes& newPin : refused) {
    EXPECT_EQ(api.FAModifyPasswd(oldPin.data(), newPin.data(), 47), VK_PIN_RESERVED);
  }
  // The log is not reset between values, so this one check covers them all: each refusal happens
  // before the driver is reached.
  EXPECT_TRUE(Driver(47).Calls().empty());
}

TEST_F(Passphrases, ChangePinAcceptsNearMissesOfTheReservedValues) {
  Open(47);
  const Bytes oldPin = Text("OLDPIN");
  Bytes reservedTail = kReservedPin;
  // Flipping the lowest bit is certain to change the byte, whatever the configured PIN is.
  reservedTail[5] ^= 0x01;
  Bytes adminLast = kAdminPassphrase;
  // Moves the last character to the next one, with '9' wrapping to '0' so that a digit stays a
  // digit: '3' becomes '4'.
  adminLast[7] = static_cast<std::uint8_t>(adminLast[7] == '9' ? '0' : adminLast[7] + 1);
  const std::vector<Bytes> accepted = {
      // The first 6 characters of AdminPassphrase and a NUL: the text
      // comparison covers 8 characters, so this is not AdminPassphrase.
      Concat({Bytes(kAdminPassphrase.begin(), kAdminPassphrase.begin() + 6), Bytes{0, 0}}),
      adminLast,     // differs only in its 8th character
      reservedTail,  // differs only in its 6th byte
  };
  // Two of the accepted values keep the first 6 bytes of the admin passphrase. If those equal the
  // reserved PIN, both would rightly be refused, so the test can't hold with such settings.
  if (std::memcmp(kAdminPassphrase.data(), kReservedPin.data(), 6) == 0) {
    GTEST_SKIP() << "this build's ReservedPin equals the start of its AdminPassphrase";
  }
  for (const Bytes& newPin : accepted) {
    Driver(47).Reset();
    EXPECT_EQ(api.FAModifyPasswd(oldPin.data(), newPin.data(), 47), VK_OK);
    auto calls = Driver(47).Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, changepin);
    // Passing the reserved value test doesn't widen what is sent: from an 8-byte new PIN the
    // driver still gets only the first 6 bytes.
    EXPECT_EQ(Data(calls[0]), Concat({oldPin, Bytes(newPin.begin(), newPin.begin() + 6)}));
  }
}

TEST_F(Passphrases, PortIsLookedUpBeforeAnythingElse) {
  Open(47);
  const Bytes value = Text("ABCDEFGH");
  std::uint32_t passOn = 0;
  // Port 48 is not opened in this test. The final check on port 47 shows that none of these calls
  // falls through to the port that is open.
  EXPECT_EQ(api.VerifyPasswd(value.data(), &passOn, 48), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.ModifyPasswd(value.data(), value.data(), 1, 48), VK_PORT_NOT_OPEN);
  // "d" comes first even for a reserved new PIN.
  EXPECT_EQ(api.FAModifyPasswd(value.data(), kReservedPin.data(), 48), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.FAModifyPasswd(value.data(), kAdminPassphrase.data(), 48), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.FAUnlockPass(value.data(), value.data(), 48), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.FAreloadPass(value.data(), value.data(), 48), VK_PORT_NOT_OPEN);
  EXPECT_TRUE(Driver(47).Calls().empty());
}

TEST_F(Passphrases, UnlockAndReloadHandBothValuesOnWithLength6) {
  Open(47);
  using Export =
      std::function<VK_RESULT(const Api&, const unsigned char*, const unsigned char*, unsigned)>;
  struct Case {
    const char* name;
    std::uint32_t slot;
    Export call;
  };
  // The two exports share a signature and differ only in the driver slot they must reach, so one
  // loop checks both. The lambdas get the Api as a parameter and capture nothing.
  const std::vector<Case> cases = {
      {"FAUnlockPass", pinunblock,
       [](const Api& a, const unsigned char* f, const unsigned char* s, unsigned p) {
         return a.FAUnlockPass(f, s, p);
       }},
      {"FAreloadPass", Reloadpin,
       [](const Api& a, const unsigned char* f, const unsigned char* s, unsigned p) {
         return a.FAreloadPass(f, s, p);
       }},
  };
  // Both texts are longer than 6 bytes, so the captured data shows the cut: "FIRST-" and "SECOND".
  const Bytes first = Text("FIRST-VALUE");
  const Bytes second = Text("SECOND-VALUE");
  for (const Case& c : cases) {
    Driver(47).Reset();
    Driver(47).Answer(c.slot, 0x4B);
    EXPECT_EQ(c.call(api, first.data(), second.data(), 47), 0x4B) << c.name;
    auto calls = Driver(47).Calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].slot, c.slot) << c.name;
    ASSERT_EQ(calls[0].argc, 3u) << c.name;
    EXPECT_EQ(calls[0].args[0], Address(first.data())) << c.name;
    EXPECT_EQ(calls[0].args[1], Address(second.data())) << c.name;
    // One length serves both values here, which makes three arguments where changepin has four.
    EXPECT_EQ(calls[0].args[2], 6u) << c.name;
    EXPECT_EQ(calls[0].device, 7u) << c.name;
    EXPECT_EQ(Data(calls[0]), Concat({Bytes(first.begin(), first.begin() + 6),
                                      Bytes(second.begin(), second.begin() + 6)}))
        << c.name;
  }
}

}  // namespace
}  // namespace testing_support
