// Whole sequences through VELKOR4 on the virtual card: issuing both layouts,
// certificates, keys and signatures, passphrases, the log, and persistence.
#include <cstring>
#include <string>

#include "sim/sim_status.h"
#include "sim/tests/sim_fixture.h"
#include "tests/support/dynamic_library.h"
#if defined(VELKOR_SIM_HAVE_SETTINGS)
#include "velkor4_settings.h"
#endif

namespace simtest {
namespace {

constexpr unsigned kPort = 41;       // softcert.dll, device 1
constexpr unsigned kTokenPort = 21;  // tokena.dll, device 1: the token layout
// Card status letters as the library hands them on; the tests expect them unchanged in the result.
constexpr VK_RESULT kWrong = 'W', kBlocked = 'B', kNotVerified = 'V', kDamaged = 'D';
constexpr VK_RESULT kNoSuchKey = 'Y', kRecordNotFound = 'R', kNoChallenge = 'G';

Bytes Read16(decltype(&::ReadID) read, unsigned port, VK_RESULT& result) {
  // The 0xEE filling shows whether a read wrote its buffer: a call that fails without touching it
  // leaves sixteen 0xEE bytes. ReadP and ReadUK have the type of ReadID, so one helper serves the
  // three.
  Bytes value(16, 0xEE);
  result = read(value.data(), port);
  return value;
}

Bytes Pattern(std::size_t count, std::uint8_t seed) {
  Bytes bytes(count);
  // 13 is odd, so the values repeat only after 256 bytes, and two seeds differ at every position.
  // With seed 4, byte 17 is 4 + 221 = 225.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

using VirtualCard = VirtualCardTest;

TEST_F(VirtualCard, GeneralCardIssuedFromBlankReadsBack) {
  Open(kPort);
  Issue(kPort);
  VK_RESULT result = 0;
  EXPECT_EQ(Read16(api.ReadID, kPort, result), values.id);
  EXPECT_EQ(result, VK_OK);
  // Issuing takes no value for P, so it reads as zeros until ModifyP writes it below.
  EXPECT_EQ(Read16(api.ReadP, kPort, result), Bytes(16, 0));
  EXPECT_EQ(result, VK_OK);
  EXPECT_EQ(Read16(api.ReadUK, kPort, result), values.uk);
  EXPECT_EQ(result, VK_OK);

  Bytes p = Pattern(16, 0x21);
  ASSERT_EQ(api.ModifyP(p.data(), kPort), VK_OK);
  EXPECT_EQ(Read16(api.ReadP, kPort, result), p);

  // The freshly reset log: the head (count + 1), then the terminator.
  Bytes record(20, 0xEE);
  ASSERT_EQ(api.ReadLog(1, record.data(), kPort), VK_OK);
  // With the standard count of 10 this byte is 11. Log records are numbered from 1.
  EXPECT_EQ(record[1], values.logCount + 1);
  ASSERT_EQ(api.ReadLog(2, record.data(), kPort), VK_OK);
  EXPECT_EQ(record, Bytes(20, 0));
  // The terminator is the last record of a fresh log, so number 3 does not exist.
  EXPECT_EQ(api.ReadLog(3, record.data(), kPort), kRecordNotFound);
}

TEST_F(VirtualCard, EachModuleNameAndDeviceIsItsOwnCard) {
  Open(kPort);
  Issue(kPort);
  Open(42);
  Open(kTokenPort);
  Bytes id(16, 0xEE);
  // Devices that were only opened and read hold no card and got no image.
  EXPECT_EQ(api.ReadID(id.data(), 42), sim::kNoCard);
  EXPECT_EQ(api.ReadID(id.data(), kTokenPort), sim::kNoCard);
  // The two refused reads left the caller's buffer as it was.
  EXPECT_EQ(id, Bytes(16, 0xEE));
  EXPECT_EQ(api.ReadID(id.data(), kPort), VK_OK);
  EXPECT_TRUE(ReadFileBytes(ImagePath("softcert", 2)).empty());
  EXPECT_TRUE(ReadFileBytes(ImagePath("tokena", 1)).empty());
  // Erased and given its files, a device holds a card (not issued yet),
  // kept in its image.
  ASSERT_EQ(api.InitICcard(42), VK_OK);
  // The status moves from "no card" to "record not found": InitICcard created the files, but the
  // ID is written by WriteICcard, which has not run for port 42.
  EXPECT_EQ(api.ReadID(id.data(), 42), sim::kRecordNotFound);
  EXPECT_FALSE(ReadFileBytes(ImagePath("softcert", 2)).empty());
  // Images are replaced whole: no new image is left behind beside the card.
  EXPECT_TRUE(ReadFileBytes(ImagePath("softcert", 1) + ".new").empty());
}

// The same module file copied under another row's name is a module of its
// own, whichever of the two is loaded first: each answers with its own card.
TEST_F(VirtualCard, CopiesUnderTwoRowNamesAnswerWithTheirOwnCards) {
  // Port 22 is device 2 of tokena.dll and port 42 is device 2 of softcert.dll, so the device
  // number cannot tell the two cards apart; the module has to.
  Open(22);  // tokena.dll, the copy, first
  Open(42);  // then softcert.dll, same device byte
  const Bytes copyId = Pattern(16, 0x22), originalId = Pattern(16, 0x42);
  // Issue reads values at the time of the call, so changing the ID between the two calls gives the
  // cards different contents.
  values.id = copyId;
  Issue(22);
  values.id = originalId;
  Issue(42);
  VK_RESULT result = 0;
  // Both IDs are read after both cards were issued, so a card state shared by the two modules
  // would show the second ID here.
  EXPECT_EQ(Read16(api.ReadID, 22, result), copyId);
  EXPECT_EQ(result, VK_OK);
  EXPECT_EQ(Read16(api.ReadID, 42, result), originalId);
  EXPECT_EQ(result, VK_OK);
  const VK_MODULE_SLOT* table = api.GetDllList();
  const void* handles[2] = {};
  for (int i = 0; i < 10; ++i) {
    if (std::string(table[i].name) == "tokena.dll") handles[0] = table[i].handle;
    if (std::string(table[i].name) == "softcert.dll") handles[1] = table[i].handle;
  }
  ASSERT_NE(handles[0], nullptr);
  // Had the loader returned the same module for both names, the handles would be equal and the two
  // rows would share one set of cards.
  EXPECT_NE(handles[0], handles[1]);
}

TEST_F(VirtualCard, IssuingTwiceStartsOverFromTheErase) {
  Open(kPort);
  Issue(kPort);
  // A new ID makes the second issue visible: were the first card's record still there, the old ID
  // could be read back or the write refused.
  values.id = Pattern(16, 0x77);
  Issue(kPort);
  VK_RESULT result = 0;
  EXPECT_EQ(Read16(api.ReadID, kPort, result), values.id);
  EXPECT_EQ(result, VK_OK);
}

#if defined(VELKOR_SIM_HAVE_SETTINGS)
TEST_F(VirtualCard, TokenLayoutIssuedOnPort21) {
  Open(kTokenPort);
  Issue(kTokenPort);
  VK_RESULT result = 0;
  EXPECT_EQ(Read16(api.ReadID, kTokenPort, result), values.id);
  EXPECT_EQ(Read16(api.ReadP, kTokenPort, result), Bytes(16, 0));
  EXPECT_EQ(Read16(api.ReadUK, kTokenPort, result), values.uk);
  EXPECT_EQ(result, VK_OK);
  Bytes record(20, 0xEE);
  ASSERT_EQ(api.ReadLog(1, record.data(), kTokenPort), VK_OK);
  EXPECT_EQ(record[1], values.logCount + 1);

  // The token's fixed files, read through the card module that the library
  // loaded (the same module file, so the same reader session).
  void* token = testing_support::OpenModule("tokena.dll");
  ASSERT_NE(token, nullptr);
  // The pointer type is taken from the driver table, so the calling convention and the parameters
  // match the export.
  auto selectfile = reinterpret_cast<decltype(velkor::DriverEntryTable::selectfile)>(
      testing_support::ModuleAddress(token, "selectfile"));
  auto readbin = reinterpret_cast<decltype(velkor::DriverEntryTable::readbin)>(
      testing_support::ModuleAddress(token, "readbin"));
  ASSERT_NE(selectfile, nullptr);
  ASSERT_NE(readbin, nullptr);
  Bytes issuer(64);
  // readbin names no file and reads the one selected last, so each read needs its selectfile
  // first. The last argument of both calls is device 1, the one behind port 21.
  ASSERT_EQ(selectfile(0, 0, 0x11, 1), std::uint32_t{'1'});
  ASSERT_EQ(readbin(64, issuer.data(), 1), std::uint32_t{'1'});
  EXPECT_EQ(issuer[0], 'U');
  // The 16 bytes at offsets 41 to 56 repeat the ID that Issue wrote.
  EXPECT_EQ(Bytes(issuer.begin() + 41, issuer.begin() + 57), values.id);
  Bytes table(256);
  ASSERT_EQ(selectfile(0, 0, 0x14, 1), std::uint32_t{'1'});
  ASSERT_EQ(readbin(256, table.data(), 1), std::uint32_t{'1'});
  // Each byte of this file equals its own offset, so a read that was shifted or cut short fails at
  // a definite index.
  for (std::size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i], i);
  testing_support::CloseModule(token);

  // The token's PIN stays its transport PIN, which signing needs. Issuing
  // presented it; a reset ends that.
  ASSERT_EQ(api.ResetIC(0, 0, kTokenPort), VK_OK);
  Bytes modulus(128);
  // Key generation succeeds here without a verified PIN; the signature below is what asks for one.
  ASSERT_EQ(api.GenerateRSAKey(0, modulus.data(), kTokenPort), VK_OK);
  Bytes data = Pattern(30, 0x0C);
  Bytes signature(128);
  unsigned length = 0;
  EXPECT_EQ(api.SignData(0, data.data(), 30, signature.data(), &length, kTokenPort), kNotVerified);
  const std::string admin = VELKOR4_SETTING_ADMIN_PASSPHRASE;
  // These are the same six characters that the fixture put into VELKOR_SIM_TRANSPORT_PIN.
  // values.pin went into Issue too, but is not this layout's signing PIN.
  VerifyPin(kTokenPort, Bytes(admin.begin(), admin.begin() + 6));
  ASSERT_EQ(api.SignData(0, data.data(), 30, signature.data(), &length, kTokenPort), VK_OK);
  EXPECT_EQ(api.VerifySign(modulus.data(), data.data(), 30, signature.data(), 128, kTokenPort),
            VK_OK);
}

TEST_F(VirtualCard, TokenRefusesIssuingWithoutItsTransportPassphrase) {
  // Replaces the value from SetUp before the port is opened, so the card expects another PIN than
  // the one the library presents.
  testing_support::SetEnvironment("VELKOR_SIM_TRANSPORT_PIN", "000000");
  Open(kTokenPort);
  EXPECT_EQ(api.InitICcard(kTokenPort), kWrong);
  testing_support::SetEnvironment("VELKOR_SIM_TRANSPORT_PIN", nullptr);
  // The port stays open between the two calls and the answer still changes, so the setting takes
  // effect at issuing and not just at opening. The wrong value gives kWrong, a null one
  // kNoSuchKey.
  EXPECT_EQ(api.InitICcard(kTokenPort), kNoSuchKey);
}
#endif

TEST_F(VirtualCard, CertificatesWrittenAndRead) {
  Open(kPort);
  Issue(kPort);
  struct Case {
    unsigned file;
    std::size_t length;
  };
  // The lengths cover an ordinary body, the longest one tried here, which fills the whole
  // 1022-byte read buffer, an empty one and a very short one.
  const Case cases[] = {{3, 300}, {4, 1022}, {5, 0}, {6, 23}};
  for (const Case& c : cases) {
    Bytes body = Pattern(c.length, static_cast<std::uint8_t>(c.file));
    ASSERT_EQ(api.WriteCER(c.file, static_cast<unsigned>(c.length), body.data(), kPort), VK_OK);
    // Starts at a length that no case uses, so the empty certificate has to set it to 0 actively.
    unsigned length = 0xFFFF;
    Bytes read(1022, 0xEE);
    ASSERT_EQ(api.ReadCER(c.file, &length, read.data(), kPort), VK_OK) << c.file;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + static_cast<long>(c.length)), body);
  }
  Bytes slice(6);
  // Six bytes from offset 17 are bytes 17 to 22 of file 4, from the middle of its long body.
  ASSERT_EQ(api.ReadCERwithoffset(4, 17, 6, slice.data(), kPort), VK_OK);
  const Bytes body4 = Pattern(1022, 4);
  EXPECT_EQ(slice, Bytes(body4.begin() + 17, body4.begin() + 23));
  // File 6 holds 23 bytes. Offset 18 plus 6 is 24, one byte past the end, so the slice is refused
  // rather than shortened.
  EXPECT_EQ(api.ReadCERwithoffset(6, 18, 6, slice.data(), kPort), VK_MISMATCH);
}

TEST_F(VirtualCard, CertificateFileNeverWrittenHoldsNoCertificate) {
  Open(kPort);
  Issue(kPort);
  unsigned length = 1234;
  Bytes read(1022);
  // The port is open; this code is also the answer for a file without a certificate. An empty
  // certificate that was written reads as VK_OK with length 0 instead, as the cases above show.
  // The length stays untouched.
  EXPECT_EQ(api.ReadCER(5, &length, read.data(), kPort), VK_PORT_NOT_OPEN);
  EXPECT_EQ(length, 1234u);
}

TEST_F(VirtualCard, GeneratedKeySignsAndVerifies) {
  Open(kPort);
  Issue(kPort);
  Bytes modulus(128);
  ASSERT_EQ(api.GenerateRSAKey(0, modulus.data(), kPort), VK_OK);
  // The top bit is set, so the modulus uses its full 1024 bits and is larger than any 128-byte
  // block that starts with a zero byte.
  EXPECT_NE(modulus[0] & 0x80, 0);

  Bytes data = Pattern(78, 0x33);
  Bytes signature(128);
  unsigned length = 0;
  // The key exists already, so the refusal comes from the missing PIN alone; the same call
  // succeeds once it is verified.
  EXPECT_EQ(api.SignData(0, data.data(), 78, signature.data(), &length, kPort), kNotVerified);
  VerifyPin(kPort, values.pin);
  ASSERT_EQ(api.SignData(0, data.data(), 78, signature.data(), &length, kPort), VK_OK);
  ASSERT_EQ(length, 128u);
  EXPECT_EQ(api.VerifySign(modulus.data(), data.data(), 78, signature.data(), 128, kPort), VK_OK);

  // The public decryption gives back exactly the signed bytes.
  Bytes recovered(128, 0xEE);
  unsigned recoveredLength = 0;
  ASSERT_EQ(api.PublicDecrypt(modulus.data(), signature.data(), 128, recovered.data(),
                              &recoveredLength, kPort),
            VK_OK);
  ASSERT_EQ(recoveredLength, 78u);
  EXPECT_EQ(Bytes(recovered.begin(), recovered.begin() + 78), data);

  Bytes wrongDigest = data;
  // The last byte is changed, so a comparison that stopped early would miss it.
  wrongDigest[77] ^= 1;
  EXPECT_EQ(api.VerifySign(modulus.data(), wrongDigest.data(), 78, signature.data(), 128, kPort),
            VK_MISMATCH);
  Bytes forged = signature;
  forged[64] ^= 0x40;
  // A changed signature turns into an unpredictable block that can fail at the padding or at the
  // comparison, so no particular status is expected.
  EXPECT_NE(api.VerifySign(modulus.data(), data.data(), 78, forged.data(), 128, kPort), VK_OK);

  // The same key stored as a public key of the card.
  ASSERT_EQ(api.WritePublickey(7, modulus.data(), kPort), VK_OK);
  // File 7 holds the copy just written, and 0 is the key pair's own public half, so both verify.
  // Nothing was stored under 8, which gives kNoSuchKey.
  EXPECT_EQ(api.VerifySignUsePKFile(7, data.data(), 78, signature.data(), 128, kPort), VK_OK);
  EXPECT_EQ(api.VerifySignUsePKFile(0, data.data(), 78, signature.data(), 128, kPort), VK_OK);
  EXPECT_EQ(api.VerifySignUsePKFile(8, data.data(), 78, signature.data(), 128, kPort), kNoSuchKey);
  // A public key alone cannot sign.
  EXPECT_EQ(api.SignData(7, data.data(), 78, signature.data(), &length, kPort), kNoSuchKey);
}

TEST_F(VirtualCard, FullBlockIsSignedRaw) {
  Open(kPort);
  Issue(kPort);
  Bytes modulus(128);
  ASSERT_EQ(api.GenerateRSAKey(2, modulus.data(), kPort), VK_OK);
  VerifyPin(kPort, values.pin);
  Bytes block = Pattern(128, 0x45);
  // Raw signing needs a number below the modulus, and the zero first byte ensures that whatever
  // modulus was generated.
  block[0] = 0x00;
  Bytes signature(128);
  unsigned length = 0;
  ASSERT_EQ(api.rsaPrivateEncrypt(2, block.data(), 128, signature.data(), &length, kPort), VK_OK);
  Bytes recovered(128);
  unsigned recoveredLength = 0;
  ASSERT_EQ(api.PublicDecryptUsePKFile(2, signature.data(), 128, recovered.data(), &recoveredLength,
                                       kPort),
            VK_OK);
  // No padding was added, so the recovered length is the whole block, its leading zero included.
  EXPECT_EQ(recoveredLength, 128u);
  EXPECT_EQ(recovered, block);
  // A block at or above the modulus is refused.
  EXPECT_EQ(api.rsaPrivateEncrypt(2, modulus.data(), 128, signature.data(), &length, kPort), 'O');
}

TEST_F(VirtualCard, SignedRecordIsLoggedAndBackedUp) {
  Open(kPort);
  Issue(kPort);
  Bytes certificate = Pattern(40, 0x61);
  ASSERT_EQ(api.WriteCER(4, 40, certificate.data(), kPort), VK_OK);
  Bytes modulus(128);
  ASSERT_EQ(api.GenerateRSAKey(1, modulus.data(), kPort), VK_OK);
  VerifyPin(kPort, values.pin);

  // The three tags differ, so the backup can be checked for order as well as for number.
  Bytes tags[3] = {Pattern(17, 1), Pattern(17, 2), Pattern(17, 3)};
  Bytes data = Pattern(200, 9);
  for (const Bytes& tag : tags) {
    Bytes out(190);
    ASSERT_EQ(api.SignDatawithHead('1', '2', tag.data(), 1, data.data(), 200, out.data(), kPort),
              VK_OK);
    // The signed block is the header and the data's digest.
    Bytes digest(16);
    // The digest is computed again in software, separately from the signing call, and the 62 + 16
    // = 78 bytes are rebuilt from the output's own header.
    api.softMD5(data.data(), 200, digest.data());
    Bytes block = Bytes(out.begin(), out.begin() + 62);
    block.insert(block.end(), digest.begin(), digest.end());
    EXPECT_EQ(api.VerifySign(modulus.data(), block.data(), 78, out.data() + 62, 128, kPort), VK_OK);
  }
  unsigned char count = 0;
  // Room for 254 pieces of 17 bytes, 4318 in all, although three are expected.
  Bytes pieces(254 * 17);
  Bytes out(190);
  ASSERT_EQ(api.BackupLog(tags[0].data(), 1, &count, pieces.data(), out.data(), kPort), VK_OK);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    // Pieces lie one after another in signing order: the second, i = 1, takes bytes 17 to 33.
    EXPECT_EQ(Bytes(pieces.begin() + i * 17, pieces.begin() + (i + 1) * 17), tags[i]);
  }
}

TEST_F(VirtualCard, PinBlocksAfterThreeWrongTriesAndIsUnblocked) {
  Open(kPort);
  Issue(kPort);
  Bytes wrong = {'0', '0', '0', '0', '0', '0'};
  std::uint32_t cell = 0;
  EXPECT_EQ(api.VerifyPasswd(wrong.data(), &cell, kPort), kWrong);
  // The first two wrong tries answer kWrong. The third, made after the port was reopened, answers
  // kBlocked at once.
  EXPECT_EQ(api.VerifyPasswd(wrong.data(), &cell, kPort), kWrong);
  // The counter lives on the card: a new session does not refill it.
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  Open(kPort);
  EXPECT_EQ(api.VerifyPasswd(wrong.data(), &cell, kPort), kBlocked);
  // Once blocked, even the right PIN is refused, so the block and not the comparison decides.
  EXPECT_EQ(api.VerifyPasswd(values.pin.data(), &cell, kPort), kBlocked);

  // Unblocking takes the first six bytes of the first key value.
  Bytes newPin = {'2', '4', '6', '8', '0', '2'};
  Bytes badCode = Bytes(values.key1.begin(), values.key1.begin() + 6);
  // Changes the last of the six bytes that count: 0x51 + 35 is 0x74, which becomes 0x75. A check
  // of fewer bytes would accept it.
  badCode[5] ^= 1;
  EXPECT_EQ(api.FAUnlockPass(badCode.data(), newPin.data(), kPort), kWrong);
  // The whole 16-byte key is passed, yet its first six bytes are the code. The refused attempt
  // above did not prevent this one.
  ASSERT_EQ(api.FAUnlockPass(values.key1.data(), newPin.data(), kPort), VK_OK);
  // The old PIN is gone, and since this answers kWrong and not kBlocked, the tries were refilled
  // too.
  EXPECT_EQ(api.VerifyPasswd(values.pin.data(), &cell, kPort), kWrong);
  EXPECT_EQ(api.VerifyPasswd(newPin.data(), &cell, kPort), VK_OK);

  // Reloading takes the first six bytes of the second key value.
  Bytes reloaded = {'9', '7', '5', '3', '1', '0'};
  // Reloading works on a PIN that is not blocked, and without the old PIN.
  ASSERT_EQ(api.FAreloadPass(values.key2.data(), reloaded.data(), kPort), VK_OK);
  EXPECT_EQ(api.VerifyPasswd(reloaded.data(), &cell, kPort), VK_OK);
}

TEST_F(VirtualCard, PinChangedByHolder) {
  Open(kPort);
  Issue(kPort);
  Bytes newPin = {'5', '5', '5', '1', '2', '3'};
  Bytes wrong = {'0', '0', '0', '0', '0', '0'};
  // The refused change must leave the old PIN in force, which the next call shows by using it.
  EXPECT_EQ(api.FAModifyPasswd(wrong.data(), newPin.data(), kPort), kWrong);
  ASSERT_EQ(api.FAModifyPasswd(values.pin.data(), newPin.data(), kPort), VK_OK);
  std::uint32_t cell = 0;
  EXPECT_EQ(api.VerifyPasswd(values.pin.data(), &cell, kPort), kWrong);
  EXPECT_EQ(api.VerifyPasswd(newPin.data(), &cell, kPort), VK_OK);
  Bytes again = {'1', '1', '2', '2', '3', '3'};
  // ModifyPasswd is a second way to change the PIN and starts from the one that FAModifyPasswd has
  // just set.
  ASSERT_EQ(api.ModifyPasswd(newPin.data(), again.data(), 0, kPort), VK_OK);
  EXPECT_EQ(api.VerifyPasswd(again.data(), &cell, kPort), VK_OK);
}

TEST_F(VirtualCard, SecurityStateEndsWithResetAndSession) {
  Open(kPort);
  Issue(kPort);
  Bytes modulus(128);
  ASSERT_EQ(api.GenerateRSAKey(0, modulus.data(), kPort), VK_OK);
  Bytes data = Pattern(20, 5);
  Bytes signature(128);
  unsigned length = 0;
  VerifyPin(kPort, values.pin);
  // A signature that succeeds first shows that the refusals below come from the lost PIN state and
  // not from a missing key.
  ASSERT_EQ(api.SignData(0, data.data(), 20, signature.data(), &length, kPort), VK_OK);
  ASSERT_EQ(api.ResetIC(0, 0, kPort), VK_OK);
  EXPECT_EQ(api.SignData(0, data.data(), 20, signature.data(), &length, kPort), kNotVerified);
  // The PIN is verified anew, so that closing the port is tested by itself and not on a state that
  // the reset had already ended.
  VerifyPin(kPort, values.pin);
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  Open(kPort);
  EXPECT_EQ(api.SignData(0, data.data(), 20, signature.data(), &length, kPort), kNotVerified);
}

// A card image replaced under an open session, as when one card is taken
// out and another put in: the PIN verified on the first is not the second's.
TEST_F(VirtualCard, VerifiedPinEndsWhenTheImageChangesUnderTheSession) {
  Open(kPort);
  Issue(kPort);
  Bytes modulus(128);
  ASSERT_EQ(api.GenerateRSAKey(0, modulus.data(), kPort), VK_OK);
  std::string image = ImagePath("softcert", 1);
  // Saved after the key was made, so this image holds a complete card that can sign once its PIN
  // is verified.
  Bytes first = ReadFileBytes(image);
  Bytes data = Pattern(20, 9);
  Bytes signature(128);
  unsigned length = 0;

  // Another card: the same image issued again with another ID.
  values.id = Pattern(16, 0x40);
  Issue(kPort);
  // The second card gets a key under the same number 0. Without it, signing after the swap would
  // fail for lack of a key and prove nothing about the PIN.
  ASSERT_EQ(api.GenerateRSAKey(0, modulus.data(), kPort), VK_OK);
  Bytes second = ReadFileBytes(image);
  ASSERT_NE(first, second);

  struct Swap {
    const char* what;
    const Bytes* image;
  };
  // The order matters: the second card is in place now, so the first entry changes the image, and
  // the second entry changes it back. Starting with the second card would swap in the card already
  // there.
  const Swap swaps[] = {{"back to the first card", &first}, {"to the second card", &second}};
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    VerifyPin(kPort, values.pin);
    // Shows that the PIN counts just before the swap. Both cards have the same PIN, so VerifyPin
    // works in both rounds.
    ASSERT_EQ(api.SignData(0, data.data(), 20, signature.data(), &length, kPort), VK_OK);
    WriteFileBytes(image, *swap.image);
    // The port was not closed or reset, so the changed file alone has to end the verified state.
    EXPECT_EQ(api.SignData(0, data.data(), 20, signature.data(), &length, kPort), kNotVerified);
  }
  // The same card's own changes keep the PIN: P rewritten, then a signature.
  VerifyPin(kPort, values.pin);
  Bytes p = Pattern(16, 0x61);
  ASSERT_EQ(api.ModifyP(p.data(), kPort), VK_OK);
  // ModifyP also changes the stored card, so the session has to tell its own writes from a
  // replacement made outside it.
  EXPECT_EQ(api.SignData(0, data.data(), 20, signature.data(), &length, kPort), VK_OK);
}

TEST_F(VirtualCard, CardSurvivesReloadAndNewProcess) {
  Open(kPort);
  Issue(kPort);
  Bytes modulus(128);
  ASSERT_EQ(api.GenerateRSAKey(0, modulus.data(), kPort), VK_OK);
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  // Unloading drops whatever the library and its card module kept in memory, so what is read next
  // has to come from the image.
  UnloadVelkor();

  LoadVelkor();
  Open(kPort);
  VK_RESULT result = 0;
  EXPECT_EQ(Read16(api.ReadID, kPort, result), values.id);
  EXPECT_EQ(result, VK_OK);
  // The key pair came along: what it signs verifies under the old modulus.
  VerifyPin(kPort, values.pin);
  Bytes data = Pattern(50, 3);
  Bytes signature(128);
  unsigned length = 0;
  ASSERT_EQ(api.SignData(0, data.data(), 50, signature.data(), &length, kPort), VK_OK);
  EXPECT_EQ(api.VerifySign(modulus.data(), data.data(), 50, signature.data(), 128, kPort), VK_OK);
  // Closed here so that this process has no session on the card while the child opens it.
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);

  std::string output = folder_ + testing_support::PathSeparator() + "child-id.bin";
  // The child loads the library itself and writes the ID to the file, since its exit code can only
  // say which step failed.
  ASSERT_EQ(RunSelf({"--read-card-id", std::to_string(kPort), output}), 0);
  EXPECT_EQ(ReadFileBytes(output), values.id);
}

TEST_F(VirtualCard, DamagedImagesAreRefused) {
  Open(kPort);
  Issue(kPort);
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  const std::string path = ImagePath("softcert", 1);
  const Bytes good = ReadFileBytes(path);
  // The cases below cut at byte 48 and change byte 8, so the image has to be longer than that
  // header.
  ASSERT_GT(good.size(), 48u);

  struct Case {
    const char* what;
    Bytes image;
  };
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes headerOnly(good.begin(), good.begin() + 48);
  Bytes flipped = good;
  // The damage sits in the middle and leaves the length alone, so a size check is not enough to
  // find it.
  flipped[good.size() / 2] ^= 0x01;
  Bytes otherVersion = good;
  otherVersion[8] = 2;
  Bytes longer = good;
  longer.push_back(0);
  Bytes foreign = {'h', 'e', 'l', 'l', 'o'};
  const Case cases[] = {{"truncated by one byte", truncated},
                        {"header only", headerOnly},
                        {"one bit flipped", flipped},
                        {"another version", otherVersion},
                        {"a byte appended", longer},
                        {"not an image", foreign},
                        {"empty", Bytes()}};
  for (const Case& c : cases) {
    WriteFileBytes(path, c.image);
    // InitComPort is called directly because Open would record the port and treat the expected
    // refusal as a fatal failure.
    EXPECT_EQ(api.InitComPort(kPort, 0), kDamaged) << c.what;
    EXPECT_EQ(ReadFileBytes(path), c.image) << c.what << ": a refused image is left alone";
  }
  WriteFileBytes(path, good);
  // With the original bytes back, the same port opens and reads again, so the refusals left
  // nothing behind that blocks the card.
  Open(kPort);
  VK_RESULT result = 0;
  EXPECT_EQ(Read16(api.ReadID, kPort, result), values.id);
}

TEST_F(VirtualCard, DamageFoundWhileThePortIsOpen) {
  Open(kPort);
  Issue(kPort);
  const std::string path = ImagePath("softcert", 1);
  Bytes image = ReadFileBytes(path);
  // Ten bytes are cut after a successful opening, so the read has to check the image again and not
  // rely on what was loaded earlier.
  image.resize(image.size() - 10);
  WriteFileBytes(path, image);
  Bytes id(16, 0xEE);
  EXPECT_EQ(api.ReadID(id.data(), kPort), kDamaged);
  // The refused read wrote nothing, not even part of the ID.
  EXPECT_EQ(id, Bytes(16, 0xEE));
}

TEST_F(VirtualCard, UeaStreamIsItsOwnInverse) {
  Open(kPort);
  Issue(kPort);
  Bytes data = Pattern(45, 0x19);
  // 45 is not a multiple of 8 or 16, so the end of the data falls inside a block of either size.
  Bytes viaKeystream(45), viaCard(45), back(45);
  ASSERT_EQ(api.UEA_C(1, 0x1234, data.data(), 45, viaKeystream.data(), kPort), VK_OK);
  ASSERT_EQ(api.UEA_C(0, 0x1234, data.data(), 45, viaCard.data(), kPort), VK_OK);
  EXPECT_NE(viaKeystream, data);
  // Modes 1 and 0 have to agree byte for byte, since mode 2 is given the output of just one of
  // them below.
  EXPECT_EQ(viaKeystream, viaCard);
  ASSERT_EQ(api.UEA_C(2, 0x1234, viaCard.data(), 45, back.data(), kPort), VK_OK);
  EXPECT_EQ(back, data);
  Bytes otherParameter(45);
  // The parameter differs by one from 0x1234, and that has to be enough to change the output.
  ASSERT_EQ(api.UEA_C(1, 0x1235, data.data(), 45, otherParameter.data(), kPort), VK_OK);
  EXPECT_NE(otherParameter, viaKeystream);
}

TEST_F(VirtualCard, ReaderDataAndChallenges) {
  Open(kPort);
  ASSERT_EQ(api.InitICcard(kPort), VK_OK);
  unsigned length = 0;
  Bytes tm(20, 0xEE);
  ASSERT_EQ(api.ReadTMdata(0, &length, tm.data(), kPort), VK_OK);
  EXPECT_GE(length, 6u);
  EXPECT_EQ(tm[0], 'V');
  // No challenge was fetched yet, so there is nothing to authenticate against.
  EXPECT_EQ(api.ICExternAuth(kPort), kNoChallenge);
  ASSERT_EQ(api.GetICR(8, 0, kPort), VK_OK);
  Bytes first(20), second(20);
  // GetICR hands back no bytes itself; the challenge it fetched is read here as item 2.
  ASSERT_EQ(api.ReadTMdata(2, &length, first.data(), kPort), VK_OK);
  EXPECT_EQ(length, 8u);
  ASSERT_EQ(api.GetICR(8, 0, kPort), VK_OK);
  ASSERT_EQ(api.ReadTMdata(2, &length, second.data(), kPort), VK_OK);
  EXPECT_NE(first, second);
  // Authentication uses the challenge up. Two were fetched, yet the next call finds none, so a new
  // challenge replaces the old one and they do not queue.
  EXPECT_EQ(api.ICExternAuth(kPort), VK_OK);
  EXPECT_EQ(api.ICExternAuth(kPort), kNoChallenge);
  // The serial number stays with the card.
  Bytes serial(20), serialAgain(20);
  ASSERT_EQ(api.ReadTMdata(1, &length, serial.data(), kPort), VK_OK);
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  // Reopened so that the second read comes from a new session; a number made up for each session
  // would differ.
  Open(kPort);
  ASSERT_EQ(api.ReadTMdata(1, &length, serialAgain.data(), kPort), VK_OK);
  EXPECT_EQ(serial, serialAgain);
}

}  // namespace
}  // namespace simtest
