// The card module's own behaviour, called as a driver: the file system, the
// log file, keys and RSA framing, its status bytes, and how it treats what
// stands at its image's path.
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/sim_status.h"
#include "sim/tests/sim_fixture.h"
#include "tests/support/dynamic_library.h"

namespace simtest {
namespace {

using u32 = std::uint32_t;
// The entry points answer success with the character '1', 0x31, not with zero. Refusals are
// written u32{sim::...} below to give both sides of a comparison the same type.
constexpr u32 kOk = '1';

using PassphraseDescriptor = VK_PASSPHRASE_DESCRIPTOR;

using PublicKeyRecord = VK_RSA_PUBLIC_KEY_RECORD;

// Wraps the entry points that need buffers or descriptors built first, all on kDevice. The fixture
// supplies the loaded functions in card and the image folder in folder_.
class CardModule : public CardModuleTest {
 protected:
  // The call is told of 7 attribute bytes but gets a 15-byte buffer, zero after the attributes.
  // More than 15 attribute bytes would overrun it.
  u32 Create(std::uint16_t id, const Bytes& attributes) {
    Bytes record(15, 0);
    std::memcpy(record.data(), attributes.data(), attributes.size());
    return card.createfile(id, 7, record.data(), kDevice);
  }
  u32 Append(std::uint8_t file, const Bytes& record) {
    return card.appendrec(file, static_cast<u32>(record.size()), record.data(), kDevice);
  }
  // The buffer is filled with 0xEE first, so bytes the card did not write stand out. The status
  // goes out through result because the return value is the data; check it before trusting the
  // bytes on a refusal.
  Bytes ReadRecord(std::uint8_t file, std::uint8_t number, std::uint8_t length, u32& result) {
    Bytes out(length, 0xEE);
    result = card.readrec(file, number, length, out.data(), kDevice);
    return out;
  }
  // The descriptor points into the caller's bytes and holds their length in one byte, so a
  // passphrase here can have at most 255.
  u32 Verify(u32 index, const Bytes& passphrase) {
    PassphraseDescriptor descriptor{static_cast<std::uint8_t>(passphrase.size()),
                                    passphrase.data()};
    std::uint32_t cell = 0;
    return card.verifypassphrase(&descriptor, index, &cell, kDevice);
  }
};

// The tag at offset 2 tells records apart. Byte 1 stays zero on purpose: the log test checks that
// WriteLogRec replaces it.
Bytes LogRecord(std::uint8_t tag) {
  Bytes record(20, 0);
  record[2] = tag;
  return record;
}

TEST_F(CardModule, EntryPointsNeedAnOpenDevice) {
  // The fixture has already opened the device, so it is closed first. Closing has its own success
  // code, kCloseOk; closing a second time is refused like any other call on a closed device.
  ASSERT_EQ(card.closecom(kDevice), sim::kCloseOk);
  EXPECT_EQ(card.erasedf(kDevice), u32{sim::kDeviceNotOpen});
  EXPECT_EQ(card.closecom(kDevice), u32{sim::kDeviceNotOpen});
  std::uint32_t mode = 2;
  EXPECT_EQ(card.InitCommA(10, &mode), u32{sim::kOutOfRange});
  ASSERT_EQ(card.InitCommA(kDevice, &mode), kOk);
  EXPECT_EQ(card.erasedf(kDevice), kOk);
}

TEST_F(CardModule, CardFolderThatCannotBeMadeIsReported) {
  ASSERT_EQ(card.closecom(kDevice), sim::kCloseOk);
  const std::string notAFolder = folder_ + testing_support::PathSeparator() + "file";
  // A plain file where the folder should be makes creating the folder fail.
  WriteFileBytes(notAFolder, Bytes(3, 1));
  testing_support::SetEnvironment("VELKOR_SIM_DIR", notAFolder.c_str());
  std::uint32_t mode = 2;
  // The reader opens without a card; putting one in needs the folder.
  EXPECT_EQ(card.InitCommA(kDevice, &mode), kOk);
  EXPECT_EQ(card.erasedf(kDevice), u32{sim::kImageIoFailure});
  ASSERT_EQ(card.closecom(kDevice), sim::kCloseOk);
  // The path is read again on opening, so the device must be closed before the variable changes
  // and opened after it.
  testing_support::SetEnvironment("VELKOR_SIM_DIR", folder_.c_str());
  EXPECT_EQ(card.InitCommA(kDevice, &mode), kOk);
}

// A device without a card image holds no card: every operation but the
// erase that begins issuing answers "no card", and nothing is created, not
// even the card folder.
TEST_F(CardModule, DeviceWithoutImageHoldsNoCardAndReadingCreatesNothing) {
  ASSERT_EQ(card.closecom(kDevice), sim::kCloseOk);
  const std::string empty = folder_ + testing_support::PathSeparator() + "not-yet";
  testing_support::SetEnvironment("VELKOR_SIM_DIR", empty.c_str());
  std::uint32_t mode = 2;
  ASSERT_EQ(card.InitCommA(kDevice, &mode), kOk);
  Bytes buffer(64, 0xEE);
  u32 length = 0;
  u32 result = 0;
  ReadRecord(2, 1, 20, result);
  EXPECT_EQ(result, u32{sim::kNoCard});
  EXPECT_EQ(card.selectfile(0, 0, 0x0002, kDevice), u32{sim::kNoCard});
  EXPECT_EQ(card.readACdata(0, &length, buffer.data(), kDevice), u32{sim::kNoCard});
  // Creating a file is refused too: it changes a card but does not put one in.
  EXPECT_EQ(Create(0x0002, Hex("2E 03 14 F3 F3 FF FF")), u32{sim::kNoCard});
  // Closing and opening again before the check makes sure that neither of them leaves a folder
  // behind.
  ASSERT_EQ(card.closecom(kDevice), sim::kCloseOk);
  ASSERT_EQ(card.InitCommA(kDevice, &mode), kOk);
  EXPECT_FALSE(std::filesystem::exists(empty));
  // The erase puts a blank card in: its image is there from then on.
  ASSERT_EQ(card.erasedf(kDevice), kOk);
  EXPECT_EQ(Create(0x0002, Hex("2E 03 14 F3 F3 FF FF")), kOk);
  EXPECT_TRUE(std::filesystem::exists(empty));
  testing_support::SetEnvironment("VELKOR_SIM_DIR", folder_.c_str());
}

TEST_F(CardModule, CyclicFileNumbersNewestFirstAndDropsTheOldest) {
  // 0x03 records of 0x14 = 20 bytes each, so the fourth append has to push out the first.
  ASSERT_EQ(Create(0x0002, Hex("2E 03 14 F3 F3 FF FF")), kOk);
  for (std::uint8_t tag = 1; tag <= 4; ++tag) ASSERT_EQ(Append(2, LogRecord(tag)), kOk);
  u32 result = 0;
  // Three records fit: 4 (newest), 3, 2; record 1 fell out.
  EXPECT_EQ(ReadRecord(2, 1, 20, result)[2], 4);
  EXPECT_EQ(ReadRecord(2, 2, 20, result)[2], 3);
  EXPECT_EQ(ReadRecord(2, 3, 20, result)[2], 2);
  EXPECT_EQ(result, kOk);
  ReadRecord(2, 4, 20, result);
  EXPECT_EQ(result, u32{sim::kRecordNotFound});
  // Record numbers start at 1, so 0 is answered like a number past the end.
  ReadRecord(2, 0, 20, result);
  EXPECT_EQ(result, u32{sim::kRecordNotFound});
  // Records of a cyclic file have its record length exactly.
  EXPECT_EQ(Append(2, Bytes(19, 1)), u32{sim::kOutOfRange});
}

TEST_F(CardModule, LogEntriesGetANonZeroByteOne) {
  ASSERT_EQ(Create(0x0002, Hex("2E FF 14 F3 F3 FF FF")), kOk);
  // This goes in through appendrec, which leaves the bytes as given; WriteLogRec would have made
  // byte 1 non-zero. It is the oldest record, so after three more it is read as number 4.
  ASSERT_EQ(Append(2, Bytes(20, 0)), kOk);  // a terminator
  for (std::uint8_t tag = 1; tag <= 3; ++tag) {
    Bytes record = LogRecord(tag);
    ASSERT_EQ(card.WriteLogRec(2, 20, record.data(), kDevice), kOk);
  }
  u32 result = 0;
  for (std::uint8_t number = 1; number <= 3; ++number) {
    Bytes record = ReadRecord(2, number, 20, result);
    EXPECT_NE(record[1], 0) << int{number};
    // Newest first: number 1 carries tag 3, and number 3 carries tag 1.
    EXPECT_EQ(record[2], 4 - number);
  }
  EXPECT_EQ(ReadRecord(2, 4, 20, result), Bytes(20, 0));
  Bytes record = LogRecord(9);
  EXPECT_EQ(card.WriteLogRec(2, 19, record.data(), kDevice), u32{sim::kOutOfRange});
  ASSERT_EQ(Create(0x0001, Hex("2C 00 40 F1 F3 FF FF")), kOk);
  // The length of 20 is right here, so the refusal is for the linear file: log entries go only to
  // a cyclic one.
  EXPECT_EQ(card.WriteLogRec(1, 20, record.data(), kDevice), u32{sim::kWrongFileKind});
}

TEST_F(CardModule, LinearFileNumbersInAppendOrder) {
  // Takes 0x02 records of up to 0x12 = 18 bytes, which is why the third append is answered with
  // kFull and a 19-byte write is out of range.
  ASSERT_EQ(Create(0x0001, Hex("2C 02 12 F1 F3 FF FF")), kOk);
  ASSERT_EQ(Append(1, Bytes(18, 0xA1)), kOk);
  ASSERT_EQ(Append(1, Bytes(10, 0xA2)), kOk);
  EXPECT_EQ(Append(1, Bytes(18, 0xA3)), u32{sim::kFull});
  u32 result = 0;
  EXPECT_EQ(ReadRecord(1, 1, 18, result), Bytes(18, 0xA1));
  EXPECT_EQ(ReadRecord(1, 2, 10, result), Bytes(10, 0xA2));
  // Record 2 was stored with 10 bytes. Asking for 11 is refused, not padded.
  ReadRecord(1, 2, 11, result);
  EXPECT_EQ(result, u32{sim::kOutOfRange});
  Bytes longer(19, 1);
  EXPECT_EQ(card.writerec(1, 1, 19, longer.data(), kDevice), u32{sim::kOutOfRange});
  EXPECT_EQ(card.writerec(1, 3, 18, longer.data(), kDevice), u32{sim::kRecordNotFound});
  // A rewrite may lengthen a record from 10 to 18 bytes: the limit is the file's record length,
  // not the old record's.
  ASSERT_EQ(card.writerec(1, 2, 18, longer.data(), kDevice), kOk);
  EXPECT_EQ(ReadRecord(1, 2, 18, result), Bytes(18, 1));
}

TEST_F(CardModule, FileSystemRefusals) {
  ASSERT_EQ(Create(0x0003, Hex("28 00 20 F3 F3 FF FF")), kOk);
  ASSERT_EQ(Create(0x0001, Hex("2C 00 40 F1 F3 FF FF")), kOk);
  Bytes buffer(64, 0);
  struct Case {
    const char* what;
    u32 result;
    u32 expected;
  };
  // The calls run while this table is being built, in the order written. They must stay ahead of
  // the first successful selectfile, because the readbin case needs nothing to be selected.
  const Case before[] = {
      {"duplicate file", Create(0x0003, Hex("28 00 20 F3 F3 FF FF")), sim::kFileExists},
      {"unknown kind", Create(0x0010, Hex("11 00 20 F3 F3 FF FF")), sim::kWrongFileKind},
      {"cyclic without length", Create(0x0012, Hex("2E FF 00 F3 F3 FF FF")), sim::kOutOfRange},
      {"readbin with nothing selected", card.readbin(4, buffer.data(), kDevice),
       sim::kNoFileSelected},
      {"no such file", card.selectfile(0, 0, 0x44, kDevice), sim::kNoSuchFile},
      {"appendrec to no file", Append(0x44, Bytes(18, 0)), sim::kNoSuchFile},
      {"appendrec to transparent", Append(3, Bytes(18, 0)), sim::kWrongFileKind},
  };
  for (const Case& c : before) EXPECT_EQ(c.result, c.expected) << c.what;

  ASSERT_EQ(card.selectfile(0, 0, 3, kDevice), kOk);
  // The attributes gave a size of 0x0020 = 32 bytes: a read of all 32 works, and 33 is refused as
  // a whole, not cut short.
  EXPECT_EQ(card.readbin(32, buffer.data(), kDevice), kOk);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), Bytes(32, 0xFF)) << "fresh file is erased";
  EXPECT_EQ(card.readbin(33, buffer.data(), kDevice), u32{sim::kOutOfRange});
  EXPECT_EQ(card.updatebin(33, buffer.data(), kDevice), u32{sim::kOutOfRange});
  ASSERT_EQ(card.selectfile(0, 0, 1, kDevice), kOk);
  EXPECT_EQ(card.readbin(4, buffer.data(), kDevice), u32{sim::kWrongFileKind});
  // The erase takes every created file with it.
  ASSERT_EQ(card.erasedf(kDevice), kOk);
  EXPECT_EQ(card.selectfile(0, 0, 3, kDevice), u32{sim::kNoSuchFile});
  // The erase also drops the selection; otherwise this would act on a file that is gone.
  EXPECT_EQ(card.readbin(4, buffer.data(), kDevice), u32{sim::kNoFileSelected});
}

TEST_F(CardModule, TokenFilesAddressedByTheirLowByte) {
  ASSERT_EQ(card.erasedf(kDevice), kOk);
  // The identifier has two bytes, but appendrec and readrec take one, so 0xFF01 is reached as 1.
  ASSERT_EQ(Create(0xFF01, Hex("2C 00 40 F1 F3 FF FF")), kOk);
  ASSERT_EQ(Append(1, Bytes(18, 0x5C)), kOk);
  u32 result = 0;
  EXPECT_EQ(ReadRecord(1, 1, 18, result), Bytes(18, 0x5C));
  // 0x11, 0x13 and 0x14 are there without being created.
  const std::pair<std::uint8_t, u32> fixed[] = {{0x11, 64}, {0x13, 16}, {0x14, 256}};
  for (const auto& [file, size] : fixed) {
    ASSERT_EQ(card.selectfile(0, 0, file, kDevice), kOk) << int{file};
    // One byte longer than the file, so the oversized update below still has a valid buffer and is
    // refused for its length alone.
    Bytes content(size + 1);
    EXPECT_EQ(card.updatebin(size, content.data(), kDevice), kOk);
    EXPECT_EQ(card.updatebin(size + 1, content.data(), kDevice), u32{sim::kOutOfRange});
  }
  // An exact identifier through the second byte.
  EXPECT_EQ(card.selectfile(0, 0xFF, 0x01, kDevice), kOk);
  // 0xFE01 has the same low byte as 0xFF01. Its refusal shows that a non-zero second byte turns
  // off matching by the low byte.
  EXPECT_EQ(card.selectfile(0, 0xFE, 0x01, kDevice), u32{sim::kNoSuchFile});
}

TEST_F(CardModule, PassphraseCounterAndTransportPassphrase) {
  ASSERT_EQ(card.erasedf(kDevice), kOk);
  // A blank card without a transport passphrase knows no passphrase.
  testing_support::SetEnvironment("VELKOR_SIM_TRANSPORT_PIN", nullptr);
  EXPECT_EQ(Verify(0, Hex("31 32 33 34 35 36")), u32{sim::kNoSuchKey});
  // Five header bytes, then the passphrase from offset 5: 31 to 36 are the digits 123456, which
  // makes 11 bytes in all.
  Bytes key = Hex("3A F1 EF 04 55 31 32 33 34 35 36");
  ASSERT_EQ(card.createkey(0, 11, key.data(), kDevice), kOk);
  // Trace of the counter from 3: the prefix leaves 2, the right passphrase restores 3, and two
  // wrong ones leave 1. The third wrong one reaches 0 and is itself answered kBlocked; after that
  // even the right passphrase is refused.
  EXPECT_EQ(Verify(0, Hex("31 32 33 34 35")), u32{sim::kWrongPassphrase}) << "a prefix is wrong";
  EXPECT_EQ(Verify(0, Hex("31 32 33 34 35 36")), kOk) << "a right try refills the counter";
  EXPECT_EQ(Verify(0, Hex("31 32 33 34 35 37")), u32{sim::kWrongPassphrase});
  EXPECT_EQ(Verify(0, Hex("31 32 33 34 35 37")), u32{sim::kWrongPassphrase});
  EXPECT_EQ(Verify(0, Hex("31 32 33 34 35 37")), u32{sim::kBlocked});
  EXPECT_EQ(Verify(0, Hex("31 32 33 34 35 36")), u32{sim::kBlocked});
  EXPECT_EQ(Verify(5, Hex("31 32 33 34 35 36")), u32{sim::kNoSuchKey});
  // No unblock key on this card.
  Bytes code(6, 0);
  EXPECT_EQ(card.pinunblock(code.data(), code.data(), 6, kDevice), u32{sim::kNoSuchKey});
}

TEST_F(CardModule, PassphrasesAreNotStoredInTheImage) {
  Bytes key = Hex("3A F1 EF 04 55");
  // Mixed letters and digits, so that finding them in the image by chance is very unlikely.
  const std::string pin = "Q7w3Zx";
  key.insert(key.end(), pin.begin(), pin.end());
  ASSERT_EQ(card.createkey(0, 11, key.data(), kDevice), kOk);
  Bytes image = ReadFileBytes(ImagePath("softcert", kDevice));
  // Without this check an image that could not be read would pass the search below.
  ASSERT_FALSE(image.empty());
  std::string text(image.begin(), image.end());
  EXPECT_EQ(text.find(pin), std::string::npos);
}

#if !defined(_WIN32)
// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits; 0 means the path could not be examined.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}
#endif

// A change is saved into a new image that keeps the old one's mode; an image
// made read-only is refused with its own code and left as it was, and a
// change goes in again once it is writable.
TEST_F(CardModule, ImageKeepsItsModeAndAReadOnlyOneIsLeftAlone) {
  ASSERT_EQ(Create(0x0002, Hex("2E 03 14 F3 F3 FF FF")), kOk);
  const std::string path = ImagePath("softcert", kDevice);
#if defined(_WIN32)
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The change has to come after the chmod, since it is the save that writes a new image and could
  // lose the mode.
  ASSERT_EQ(Create(0x0003, Hex("28 00 20 F3 F3 FF FF")), kOk);
  EXPECT_EQ(ModeOf(path), 0640u) << "the saved image lost its mode";
  // Replacing a file by renaming needs write permission on the folder, not on the file, so the
  // system alone would not stop a save over a 0400 image.
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
#endif
  const Bytes before = ReadFileBytes(path);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(Create(0x0004, Hex("28 00 20 F3 F3 FF FF")), u32{sim::kImageReadOnly});
  EXPECT_EQ(ReadFileBytes(path), before) << "a read-only image was changed";
#if defined(_WIN32)
  EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
#else
  EXPECT_EQ(ModeOf(path), 0400u);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
#endif
  // The refused change was not made: the same file can be created now.
  EXPECT_EQ(Create(0x0004, Hex("28 00 20 F3 F3 FF FF")), kOk);
}

#if !defined(_WIN32)
// A symbolic link in the image's place is neither read through nor replaced:
// its target keeps its bytes.
TEST_F(CardModule, LinkInTheImagesPlaceIsLeftAlone) {
  ASSERT_EQ(Create(0x0002, Hex("2E 03 14 F3 F3 FF FF")), kOk);
  const std::string path = ImagePath("softcert", kDevice);
  const std::string target = folder_ + "/elsewhere.vcard";
  // The link leads to a sound image under another name, so the refusal below is for the link and
  // not for bad content.
  ASSERT_EQ(rename(path.c_str(), target.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  const Bytes before = ReadFileBytes(target);
  EXPECT_EQ(Create(0x0003, Hex("28 00 20 F3 F3 FF FF")), u32{sim::kImageIoFailure});
  EXPECT_EQ(ReadFileBytes(target), before);
  struct stat info {};
  // lstat looks at the link itself; after a save by renaming, a regular file would stand here.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}
#endif

TEST_F(CardModule, PrivateOperationFraming) {
  Bytes key = Hex("3A F1 EF 04 55 31 32 33 34 35 36");
  ASSERT_EQ(card.createkey(0, 11, key.data(), kDevice), kOk);
  Bytes modulus(130), exponent(8);
  // The record only points into the two vectors, so they must stay alive and keep their size for
  // as long as it is used.
  PublicKeyRecord record{modulus.data(), exponent.data()};
  ASSERT_EQ(card.RsaGeneratekey(4, &record, kDevice), kOk);
  // A big-endian length in bits comes first: 0x0400 = 1024, followed by 128 modulus bytes, which
  // fills the 130. The exponent has the same form: 0x0011 = 17 bits for 01 00 01.
  EXPECT_EQ(Bytes(modulus.begin(), modulus.begin() + 2), Hex("04 00"));
  EXPECT_EQ(Bytes(exponent.begin(), exponent.begin() + 5), Hex("00 11 01 00 01"));

  Bytes in(128, 0x11), out(128);
  std::uint32_t length = 0;
  // Generating the key needed no passphrase in this session, but using its private half does.
  EXPECT_EQ(card.rsaPrivateEncrypt(4, in.data(), 20, out.data(), &length, kDevice),
            u32{sim::kNotVerified});
  ASSERT_EQ(Verify(0, Hex("31 32 33 34 35 36")), kOk);
  struct Case {
    u32 length;
    u32 expected;
    u32 recovered;  // length of the public decryption's result
  };
  // PKCS #1 v1.5 padding takes at least 11 of the 128 bytes, so 117 is the longest message and 118
  // the first refused. The 129 case must be refused before the input is read, as the buffer holds
  // only 128. An empty message is allowed.
  const Case cases[] = {{0, kOk, 0},
                        {1, kOk, 1},
                        {117, kOk, 117},
                        {118, sim::kOutOfRange, 0},
                        {127, sim::kOutOfRange, 0},
                        {129, sim::kOutOfRange, 0}};
  for (const Case& c : cases) {
    length = 0;
    ASSERT_EQ(card.rsaPrivateEncrypt(4, in.data(), c.length, out.data(), &length, kDevice),
              c.expected)
        << c.length;
    if (c.expected != kOk) continue;
    EXPECT_EQ(length, 128u);
    Bytes plain(128, 0xEE);
    // Starts at a value no case expects, so the empty message passes only if the card really
    // writes 0.
    std::uint32_t plainLength = 999;
    ASSERT_EQ(card.rsaPublicDecrypt(&record, out.data(), 128, plain.data(), &plainLength, kDevice),
              kOk);
    EXPECT_EQ(plainLength, c.recovered);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + c.recovered), Bytes(c.recovered, 0x11));
  }
  Bytes wrongSize(100);
  EXPECT_EQ(card.rsaPublicDecrypt(&record, wrongSize.data(), 100, out.data(), &length, kDevice),
            u32{sim::kOutOfRange});
  // This is the high byte of the bit length: 0x0800 = 2048, where the card takes 0x0400.
  modulus[0] = 0x08;  // a 2048-bit key is not this card's
  EXPECT_EQ(card.writePblicKey(5, &record, kDevice), u32{sim::kOutOfRange});
}

TEST_F(CardModule, StatusBytesAreDistinctFromTheLibrarysOwn) {
  const std::uint8_t statuses[] = {
      sim::kNullArgument,   sim::kDeviceNotOpen,   sim::kNoSuchFile,    sim::kNoFileSelected,
      sim::kWrongFileKind,  sim::kFileExists,      sim::kFull,          sim::kRecordNotFound,
      sim::kOutOfRange,     sim::kWrongPassphrase, sim::kBlocked,       sim::kNotVerified,
      sim::kNoSuchKey,      sim::kNoChallenge,     sim::kCryptoFailure, sim::kDamagedImage,
      sim::kImageIoFailure, sim::kNotSupported};
  const std::uint8_t library[] = {0x00, 0x01, 0x02, '1', '2', 'd', 'e',
                                  'f',  'g',  'h',  'i', 'j', 'k', 'l'};
  // The elements are single bytes, so sizeof gives their count; a wider element type would run the
  // loop past the end. The inner loop stops at i, which compares each pair once and never a status
  // with itself.
  for (std::size_t i = 0; i < sizeof(statuses); ++i) {
    for (std::uint8_t own : library) EXPECT_NE(statuses[i], own) << statuses[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(statuses[i], statuses[j]) << statuses[i];
  }
}

}  // namespace
}  // namespace simtest
