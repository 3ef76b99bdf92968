// Card RSA: the public-key blocks handed to the driver, the pass-through
// operations, the tail comparison of the two verifications, key generation.
#include <functional>

#include "tests/support/velkor_test.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// The port number the calls take and the device the driver records differ: the tests pass 52 and
// expect 2 in every recorded call, so a changed port needs the expected device values changed with
// it.
constexpr unsigned kPort = 52;  // device byte 2

// A modulus whose byte order shows: no two neighbours equal, first and last
// distinct.
Bytes Modulus(std::uint8_t seed) {
  // The sum wraps at 256: seed 0x10 gives 10 13 16 and so on, ending in 0x8D. Because 3 and 256
  // share no factor, the 128 bytes are all different, so a reversed, shifted or truncated copy
  // cannot compare equal.
  Bytes modulus(128);
  for (std::size_t i = 0; i < 128; ++i) modulus[i] = static_cast<std::uint8_t>(seed + i * 3);
  return modulus;
}

// Counts up from 0x80, so the callers' lengths, up to 128, give distinct bytes with the top bit
// set and no zero among them. The verification cases rely on both: a window one place off must
// differ, and a zero digest must not match by chance.
Bytes Block(std::size_t length) {
  Bytes block(length);
  for (std::size_t i = 0; i < length; ++i) block[i] = static_cast<std::uint8_t>(0x80 + i);
  return block;
}

// Five bytes that close the key record: with the two leading bytes 04 00 and the 128 modulus bytes
// they make the 135 bytes the tests look for at the front of the driver's data.
const Bytes kExponentBlock = Hex("00 11 01 00 01");

class CardRsa : public VelkorTest {};

// ---- the public key ---------------------------------------------------------

struct PublicKeyCase {
  const char* name;
  std::uint32_t slot;
  // The cases capture the test's own buffers by reference, so a case must not be called after the
  // test body that built it has ended.
  std::function<VK_RESULT(const Api&, const std::uint8_t* modulus)> call;
};

// Runs each export that takes a modulus and compares the first 135 bytes the driver received with
// the record assembled by hand. The input that follows the record in the decrypting calls is left
// to the later tests.
TEST_F(CardRsa, EveryPublicKeyIsTheModulusBlockAndTheFixedExponentBlock) {
  Open(kPort);
  Bytes input = Hex("01 02 03");
  Guarded<128> output;
  unsigned int outputLength = 0;
  Bytes digest = Repeat(0, 4);
  // VerifySign has to stay last. Each pass clears the recorded calls, so after the loops just the
  // last case's call remains, and the signature length is read from it. Its digest length is 0, so
  // there is nothing to compare and the result is that of the decryption.
  std::vector<PublicKeyCase> cases = {
      {"WritePublickey", writePblicKey,
       [&](const Api& a, const std::uint8_t* m) { return a.WritePublickey(0x203, m, kPort); }},
      {"PublicDecrypt", rsaPublicDecrypt,
       [&](const Api& a, const std::uint8_t* m) {
         return a.PublicDecrypt(m, input.data(), 3, output.data(), &outputLength, kPort);
       }},
      {"VerifySign", rsaPublicDecrypt,
       [&](const Api& a, const std::uint8_t* m) {
         return a.VerifySign(m, digest.data(), 0, input.data(), 3, kPort);
       }},
  };
  for (const PublicKeyCase& c : cases) {
    // Two calls with two keys: each call builds its own blocks.
    for (std::uint8_t seed : {0x10, 0xC1}) {
      // Without this the calls of earlier passes would still be counted and the check for exactly
      // one call would fail.
      Driver(kPort).Reset();
      Guarded<128> modulus;
      Bytes value = Modulus(seed);
      std::memcpy(modulus.data(), value.data(), 128);
      EXPECT_EQ(c.call(api, modulus.data()), VK_OK) << c.name;
      auto calls = Driver(kPort).Calls();
      ASSERT_EQ(calls.size(), 1u) << c.name;
      EXPECT_EQ(calls[0].slot, c.slot) << c.name;
      EXPECT_EQ(calls[0].device, 2u) << c.name;
      Bytes data = Data(calls[0]);
      // A lower bound, because the decrypting calls append their input: 135 + 3 = 138 bytes. It is
      // an ASSERT since the next check builds an iterator range of 135 bytes, which would run past
      // the end of shorter data.
      ASSERT_GE(data.size(), 135u) << c.name;
      EXPECT_EQ(Bytes(data.begin(), data.begin() + 135),
                Concat({Hex("04 00"), value, kExponentBlock}))
          << c.name;
      EXPECT_EQ(modulus.bytes(), value) << c.name << ": the caller's modulus is only read";
    }
  }
  EXPECT_EQ(Driver(kPort).Calls().at(0).args[2], 3u);  // VerifySign: signature length

  // WritePublickey: only the key index's low byte counts.
  Driver(kPort).Reset();
  Bytes value = Modulus(1);
  EXPECT_EQ(api.WritePublickey(0x203, value.data(), kPort), VK_OK);
  // 0x203 is 2 * 256 + 3, so the driver is expected to see 3.
  EXPECT_EQ(Driver(kPort).Calls().at(0).args[0], 3u);
}

// ---- the plain pass-throughs ------------------------------------------------

struct PassThroughCase {
  const char* name;
  std::uint32_t slot;
  bool publicKey;  // first argument is the key record, not a narrowed index
  std::function<VK_RESULT(const Api&, const std::uint8_t* in, unsigned length, std::uint8_t* out,
                          unsigned int* outLength)>
      call;
};

// The last case keeps the modulus pointer itself, not the bytes, so the caller's buffer must
// outlive the returned vector. The first two cases expect the same driver slot: SignData and
// rsaPrivateEncrypt differ in name but not in the driver call they lead to.
std::vector<PassThroughCase> PassThroughs(const std::uint8_t* modulus) {
  return {
      {"SignData", recording::slot::rsaPrivateEncrypt, false,
       [](const Api& a, const std::uint8_t* in, unsigned n, std::uint8_t* out, unsigned int* len) {
         return a.SignData(0x1FE, in, n, out, len, kPort);
       }},
      {"rsaPrivateEncrypt", recording::slot::rsaPrivateEncrypt, false,
       [](const Api& a, const std::uint8_t* in, unsigned n, std::uint8_t* out, unsigned int* len) {
         return a.rsaPrivateEncrypt(0x1FE, in, n, out, len, kPort);
       }},
      {"PublicDecryptUsePKFile", rsaPublicDecryptUsePKFile, false,
       [](const Api& a, const std::uint8_t* in, unsigned n, std::uint8_t* out, unsigned int* len) {
         return a.PublicDecryptUsePKFile(0x1FE, in, n, out, len, kPort);
       }},
      {"PublicDecrypt", rsaPublicDecrypt, true,
       [modulus](const Api& a, const std::uint8_t* in, unsigned n, std::uint8_t* out,
                 unsigned int* len) { return a.PublicDecrypt(modulus, in, n, out, len, kPort); }},
  };
}

// The driver's output and length must come back whatever code it returns, so each export is run
// with success and with three other codes, and the same 128 bytes are expected each time. A
// wrapper that copied on success alone would fail here.
TEST_F(CardRsa, PassThroughsHandEveryArgumentToTheDriverAndItsAnswerBack) {
  Open(kPort);
  Bytes modulus = Modulus(7);
  Bytes input = Block(100);
  Bytes answer = Block(128);
  for (const PassThroughCase& c : PassThroughs(modulus.data())) {
    for (std::uint8_t code :
         {std::uint8_t{VK_OK}, std::uint8_t{0x00}, std::uint8_t{0x65}, std::uint8_t{0xFF}}) {
      Driver(kPort).Reset();
      Driver(kPort).Answer(c.slot, code, answer, 128);
      Guarded<128> output;
      // A value the driver does not report, so that reading 128 afterwards proves the length was
      // written.
      unsigned int outputLength = 0xDEADBEEF;
      EXPECT_EQ(c.call(api, input.data(), 100, output.data(), &outputLength), code) << c.name;
      EXPECT_EQ(output.bytes(), answer) << c.name;
      EXPECT_EQ(outputLength, 128u) << c.name;
      EXPECT_TRUE(output.GuardsIntact()) << c.name;
      auto calls = Driver(kPort).Calls();
      ASSERT_EQ(calls.size(), 1u) << c.name;
      EXPECT_EQ(calls[0].slot, c.slot) << c.name;
      ASSERT_EQ(calls[0].argc, 5u) << c.name;
      // The index cases pass 0x1FE, which narrows to 0xFE. For the key record the first argument
      // is no index, and that case is checked through the data instead.
      if (!c.publicKey) {
        EXPECT_EQ(calls[0].args[0], 0xFEu) << c.name;
      }
      EXPECT_EQ(calls[0].args[2], 100u) << c.name;
      EXPECT_EQ(calls[0].device, 2u) << c.name;
      Bytes data = Data(calls[0]);
      // The key record precedes the input in the same data: 135 + 100 = 235 bytes for
      // PublicDecrypt, 100 for the others.
      std::size_t skip = c.publicKey ? 135 : 0;
      ASSERT_EQ(data.size(), skip + 100) << c.name;
      EXPECT_EQ(Bytes(data.begin() + skip, data.end()), input) << c.name;
    }
  }
}

// ---- verification -----------------------------------------------------------

struct VerifyCase {
  const char* name;
  std::uint8_t driverResult;
  // Kept apart from the reported length so that a case can report 78 while 128 bytes lie in the
  // block, or report 128 while nothing was written.
  std::size_t delivered;   // bytes the driver writes into the decrypted block
  std::uint32_t reported;  // decrypted length it reports
  int digestLength;
  int digestFrom;  // digest = decrypted bytes digestFrom.., or -1: zeros
  int flip;        // digest byte to change, or -1
  VK_RESULT expected;
};

// The compared window starts at reported length minus digest length: 128 - 16 = 112 and 78 - 16 =
// 62. A failing driver code comes back as it is, even when the digest would match. After a
// successful decryption a reported length above 128 is a mismatch even with no digest to compare,
// and so is a digest longer than the reported length, where 10 - 16 would put the start before the
// block. Otherwise a digest length of zero or less succeeds. The zeroed case needs the block
// cleared before the driver is called.
const VerifyCase kVerifyCases[] = {
    {"128: bytes 112 to 127", VK_OK, 128, 128, 16, 112, -1, VK_OK},
    {"128: first compared byte differs", VK_OK, 128, 128, 16, 112, 0, VK_MISMATCH},
    {"128: last compared byte differs", VK_OK, 128, 128, 16, 112, 15, VK_MISMATCH},
    {"128: one place too early", VK_OK, 128, 128, 16, 111, -1, VK_MISMATCH},
    {"78: bytes 62 to 77", VK_OK, 128, 78, 16, 62, -1, VK_OK},
    {"78: first compared byte differs", VK_OK, 128, 78, 16, 62, 0, VK_MISMATCH},
    {"78: last compared byte differs", VK_OK, 128, 78, 16, 62, 15, VK_MISMATCH},
    {"78: the block's last 16 bytes are not the tail", VK_OK, 128, 78, 16, 112, -1, VK_MISMATCH},
    {"whole block", VK_OK, 128, 128, 128, 0, -1, VK_OK},
    {"digest as long as the decrypted length", VK_OK, 16, 16, 16, 0, -1, VK_OK},
    {"decrypted block starts zeroed", VK_OK, 0, 128, 16, -1, -1, VK_OK},
    {"digest length 0", VK_OK, 128, 128, 0, 0, -1, VK_OK},
    {"digest length 0, nothing decrypted", VK_OK, 0, 0, 0, 0, -1, VK_OK},
    {"negative digest length", VK_OK, 128, 128, -5, 0, -1, VK_OK},
    {"failed decryption, matching tail", 0x6F, 128, 128, 16, 112, -1, 0x6F},
    {"failed decryption, digest length 0", 0x00, 128, 128, 0, 0, -1, 0x00},
    {"failed decryption with the code of a mismatch", 0x65, 128, 128, 16, 112, -1, 0x65},
    // A decrypted length that cannot be inside the 128-byte block.
    {"decrypted length 129", VK_OK, 128, 129, 16, 112, -1, VK_MISMATCH},
    {"decrypted length 129, digest length 0", VK_OK, 128, 129, 0, 0, -1, VK_MISMATCH},
    {"decrypted length 0xFFFFFFFF", VK_OK, 128, 0xFFFFFFFF, 16, 112, -1, VK_MISMATCH},
    // A digest longer than what was decrypted.
    {"digest longer than decrypted length", VK_OK, 128, 10, 16, 0, -1, VK_MISMATCH},
    {"digest longer than the block", VK_OK, 128, 128, 129, 0, -1, VK_MISMATCH},
    {"nothing decrypted, digest length 1", VK_OK, 0, 0, 1, -1, -1, VK_MISMATCH},
};

// Runs every case through one verification export.
void CheckVerification(RecordingDriver& driver, std::uint32_t slot,
                       const std::function<VK_RESULT(const std::uint8_t* digest, int digestLength,
                                                     const std::uint8_t* signature)>& verify) {
  // For each case the driver is scripted first, then the digest is cut from the same decrypted
  // bytes, altered if asked, and handed to the export. Exactly one driver call is expected even
  // where the lengths are refused, because the decrypted length is known just after it.
  Bytes decrypted = Block(128);
  Bytes signature = Block(128);
  for (const VerifyCase& c : kVerifyCases) {
    driver.Reset();
    driver.Answer(slot, c.driverResult, Bytes(decrypted.begin(), decrypted.begin() + c.delivered),
                  c.reported);
    // The digest sits in a buffer of exactly its length.
    std::size_t length = c.digestLength > 0 ? static_cast<std::size_t>(c.digestLength) : 0;
    // 129 is the longest digest in the table; a longer case needs a larger buffer, or the offset
    // below wraps.
    Guarded<129> digest;
    // Puts the digest flush with the end of the buffer: 16 bytes start at offset 113. With length
    // 0 the pointer is one past the last byte, so there is no digest byte to read.
    std::uint8_t* place = digest.data() + (129 - length);
    for (std::size_t i = 0; i < length; ++i) {
      // For digestFrom -1 the cast gives a huge value, which goes unused because the next line
      // tests the sign first. The bound of 128 matters for the 129-byte digest, whose last index
      // would otherwise leave the decrypted block.
      std::size_t from = static_cast<std::size_t>(c.digestFrom) + i;
      place[i] = c.digestFrom < 0 ? 0 : (from < 128 ? decrypted[from] : 0x00);
    }
    // Changes a single bit after the copy, so flip must be below the digest length. Positions 0
    // and 15 test both ends of a 16-byte comparison.
    if (c.flip >= 0) place[c.flip] ^= 0x01;
    EXPECT_EQ(verify(place, c.digestLength, signature.data()), c.expected) << c.name;
    auto calls = driver.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].slot, slot);
    EXPECT_EQ(calls[0].args[2], 128u) << "signature length";
    EXPECT_EQ(calls[0].device, 2u);
    EXPECT_TRUE(digest.GuardsIntact()) << c.name;
  }
}

TEST_F(CardRsa, VerifySignComparesTheDigestWithTheTailOfTheDecryptedBlock) {
  Open(kPort);
  Bytes modulus = Modulus(9);
  CheckVerification(Driver(kPort), rsaPublicDecrypt,
                    [&](const std::uint8_t* digest, int n, const std::uint8_t* signature) {
                      return api.VerifySign(modulus.data(), digest, n, signature, 128, kPort);
                    });
}

// Shares the table with VerifySign, so the two exports cannot drift apart in how they compare; the
// slot and the key argument are what differ.
TEST_F(CardRsa, VerifySignUsePKFileComparesTheSameWayWithTheCardsKey) {
  Open(kPort);
  CheckVerification(Driver(kPort), rsaPublicDecryptUsePKFile,
                    [&](const std::uint8_t* digest, int n, const std::uint8_t* signature) {
                      return api.VerifySignUsePKFile(0x307, digest, n, signature, 128, kPort);
                    });
  Driver(kPort).Reset();
  Bytes signature = Block(64);
  // With digest length 0 a null digest must be accepted, and the 64-byte signature must reach the
  // driver whole, with no key record before it.
  EXPECT_EQ(api.VerifySignUsePKFile(0x307, nullptr, 0, signature.data(), 64, kPort), VK_OK);
  auto call = Driver(kPort).Calls().at(0);
  EXPECT_EQ(call.args[0], 7u);  // the key file's low byte
  EXPECT_EQ(call.args[2], 64u);
  EXPECT_EQ(Data(call), signature);
}

// Pins the complete data, not just its front: 135 record bytes and 40 signature bytes, 175 in all,
// with the signature length passed separately.
TEST_F(CardRsa, VerifySignHandsTheSignatureAfterThePublicKey) {
  Open(kPort);
  Bytes modulus = Modulus(4);
  Bytes signature = Block(40);
  EXPECT_EQ(api.VerifySign(modulus.data(), nullptr, 0, signature.data(), 40, kPort), VK_OK);
  auto call = Driver(kPort).Calls().at(0);
  EXPECT_EQ(call.args[2], 40u);
  EXPECT_EQ(Data(call), Concat({Hex("04 00"), modulus, kExponentBlock, signature}));
}

// ---- key generation ---------------------------------------------------------

TEST_F(CardRsa, GenerateRSAKeyCopiesTheModulusThatTheDriverFilledIn) {
  Open(kPort);
  Bytes modulus = Modulus(0x33);
  // The modulus is copied out under the failure code 0x6E as well: the export passes on what the
  // driver filled in and leaves the code to the caller.
  for (std::uint8_t code : {std::uint8_t{VK_OK}, std::uint8_t{0x6E}}) {
    Driver(kPort).Reset();
    // Bit count and modulus, then the 8-byte exponent block.
    Driver(kPort).Answer(RsaGeneratekey, code,
                         Concat({Hex("04 00"), modulus, Hex("00 11 01 00 01 00 00 00")}));
    // Room for the modulus alone. The driver writes 2 + 128 + 8 = 138 bytes, and the two leading
    // and eight trailing ones must not reach the caller.
    Guarded<128> out;
    EXPECT_EQ(api.GenerateRSAKey(0x102, out.data(), kPort), code);
    EXPECT_EQ(out.bytes(), modulus);
    EXPECT_TRUE(out.GuardsIntact());
    auto calls = Driver(kPort).Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, RsaGeneratekey);
    EXPECT_EQ(calls[0].args[0], 2u);
    EXPECT_EQ(calls[0].device, 2u);
  }
}

TEST_F(CardRsa, GenerateRSAKeyHandsOutZerosWhenTheDriverFilledNothing) {
  Open(kPort);
  // Leave stack garbage where the blocks will be, through an earlier call.
  Bytes modulus = Modulus(0x77);
  Driver(kPort).Answer(RsaGeneratekey, VK_OK, Concat({Hex("04 00"), modulus}));
  Guarded<128> first;
  ASSERT_EQ(api.GenerateRSAKey(1, first.data(), kPort), VK_OK);

  // A failure that delivers no data. The output must then be zeros and not the 0x77 modulus of the
  // call before, which holds if the blocks are cleared on each call.
  Driver(kPort).Answer(RsaGeneratekey, 0x6F);
  Guarded<128> out;
  EXPECT_EQ(api.GenerateRSAKey(1, out.data(), kPort), 0x6F);
  EXPECT_EQ(out.bytes(), Repeat(0x00, 128));
  EXPECT_TRUE(out.GuardsIntact());
}

// No port is opened here. Unlike a driver failure, which still overwrites the output with zeros, a
// closed port must return before any copy; the 0x5C fill tells the two apart.
TEST_F(CardRsa, GenerateRSAKeyOnAClosedPortLeavesTheCallersBytesUntouched) {
  Guarded<128> out(0x5C);
  EXPECT_EQ(api.GenerateRSAKey(1, out.data(), kPort), VK_PORT_NOT_OPEN);
  EXPECT_EQ(out.bytes(), Repeat(0x5C, 128));
  EXPECT_TRUE(out.GuardsIntact());
}

TEST_F(CardRsa, EveryOperationOnAClosedPortGivesDAndSendsNothing) {
  Open(kPort);
  ASSERT_EQ(api.CloseCom(kPort), VK_CLOSED);
  // Drops what opening and closing recorded, so the final check for no calls covers just the
  // operations below.
  Driver(kPort).Reset();
  Bytes modulus = Modulus(1);
  Bytes input = Block(16);
  Guarded<128> out;
  unsigned int length = 0xDEADBEEF;
  // Two kinds of closed port: 52 was opened and closed again, 53 was not opened in this test.
  for (unsigned port : {kPort, kPort + 1}) {
    EXPECT_EQ(api.SignData(1, input.data(), 16, out.data(), &length, port), VK_PORT_NOT_OPEN);
    EXPECT_EQ(api.rsaPrivateEncrypt(1, input.data(), 16, out.data(), &length, port),
              VK_PORT_NOT_OPEN);
    EXPECT_EQ(api.PublicDecrypt(modulus.data(), input.data(), 16, out.data(), &length, port),
              VK_PORT_NOT_OPEN);
    EXPECT_EQ(api.PublicDecryptUsePKFile(1, input.data(), 16, out.data(), &length, port),
              VK_PORT_NOT_OPEN);
    EXPECT_EQ(api.VerifySign(modulus.data(), input.data(), 16, input.data(), 16, port),
              VK_PORT_NOT_OPEN);
    EXPECT_EQ(api.VerifySignUsePKFile(1, input.data(), 16, input.data(), 16, port),
              VK_PORT_NOT_OPEN);
    EXPECT_EQ(api.WritePublickey(1, modulus.data(), port), VK_PORT_NOT_OPEN);
  }
  EXPECT_EQ(length, 0xDEADBEEFu);
  // 0xEE is the fill a Guarded buffer has when none is given, so this shows that no operation
  // wrote output.
  EXPECT_EQ(out.bytes(), Repeat(0xEE, 128));
  EXPECT_TRUE(Driver(kPort).Calls().empty());
}

}  // namespace
}  // namespace testing_support
