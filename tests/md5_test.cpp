// softMD5: RFC 1321's digests, the padding boundaries, many-block messages,
// and agreement with an independent MD5 over random inputs.
#include <cstdio>
#include <random>
#include <string>

#include "tests/support/block_forms.h"
#include "tests/support/velkor_test.h"

#if defined(VELKOR4_HAVE_OPENSSL)
#include <openssl/evp.h>
#elif defined(VELKOR4_HAVE_GCRYPT)
#include <gcrypt.h>
#endif

// The context's update and finalise steps, compiled in here so that split
// updates can be driven directly.
#include "soft/md5.cpp"
#include "soft/md5_block.cpp"

namespace testing_support {
namespace {

std::string ToHex(const Bytes& bytes) {
  std::string hex;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// A message whose bytes differ from position to position, so that a block
// taken from the wrong offset changes the digest.
Bytes Pattern(std::size_t length) {
  Bytes message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return message;
}

class SoftMd5 : public VelkorTest {
 protected:
  Bytes Digest(const Bytes& message) {
    Guarded<16> digest;
    EXPECT_EQ(api.softMD5(message.empty() ? nullptr : message.data(),
                          static_cast<unsigned int>(message.size()), digest.data()),
              VK_OK);
    EXPECT_TRUE(digest.GuardsIntact());
    return digest.bytes();
  }
};

TEST_F(SoftMd5, RfcTestSuite) {
  struct Case {
    const char* message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890"
       "123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    std::string text = c.message;
    EXPECT_EQ(ToHex(Digest(Bytes(text.begin(), text.end()))), c.digest) << '"' << text << '"';
  }
}

TEST_F(SoftMd5, EmptyMessageDoesNotReadData) {
  Guarded<16> digest;
  EXPECT_EQ(api.softMD5(nullptr, 0, digest.data()), VK_OK);
  EXPECT_EQ(ToHex(digest.bytes()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_TRUE(digest.GuardsIntact());
}

// Reference digests of Pattern(length), around the block and padding edges.
TEST_F(SoftMd5, PaddingBoundariesAndManyBlocks) {
  struct Case {
    std::size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {55, "c9e512626618c9980ef21a96597af94c"},    {56, "ecde7caa08e9f5657c863df107cac60a"},
      {57, "b17b1a018dd6a4d1edda8aca15f17846"},    {63, "2f0301069e1c40af7f6c8f843b1b13f2"},
      {64, "b6bf87c24b1bc334e2541387a92b981b"},    {65, "f168246f08b6134d66bd2a10343fa9f1"},
      {119, "d5dc3d8264de3aa24dee105910ee27fe"},   {120, "bcc139b3848923904860d1eefd6e5923"},
      {127, "27670172396247fa5f68637f13f8933d"},   {128, "3e85b70ffc8df5c735ecf2a8f14f1bee"},
      {129, "e45ecac9930fe93de302f98ba673ba36"},   {1000, "2b1e78d5765de9e10495a01412a1cf22"},
      {65553, "93eb91ec1d91babc66f01d08eb9db1c7"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(Digest(Pattern(c.length))), c.digest) << c.length;
}

#if defined(VELKOR4_HAVE_OPENSSL) || defined(VELKOR4_HAVE_GCRYPT)
Bytes ReferenceDigest(const Bytes& message) {
  Bytes digest(16);
#if defined(VELKOR4_HAVE_OPENSSL)
  unsigned int written = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &written, EVP_md5(), nullptr),
            1);
#else
  static const bool initialised = gcry_check_version(nullptr) != nullptr;
  EXPECT_TRUE(initialised);
  gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), message.data(), message.size());
#endif
  return digest;
}

TEST_F(SoftMd5, RandomInputsMatchIndependentMd5) {
  std::mt19937 random(20261218);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  for (int i = 0; i < 40; ++i) lengths.push_back(random() % 20000);
  lengths.push_back(1 << 20);
  for (std::size_t length : lengths) {
    Bytes message(length);
    for (std::uint8_t& b : message) b = static_cast<std::uint8_t>(random());
    ASSERT_EQ(ToHex(Digest(message)), ToHex(ReferenceDigest(message))) << length;
  }
}
#endif

// The update step buffers what does not fill a block; any split of a message
// into updates gives the one-call digest.
TEST(Md5Context, SplitUpdatesGiveTheOneCallDigest) {
  const Bytes message = Pattern(300);
  std::uint8_t whole[16];
  velkor::Md5Digest(message.data(), static_cast<std::uint32_t>(message.size()), whole);
  for (std::size_t first : {0u, 1u, 55u, 63u, 64u, 65u, 128u, 200u}) {
    for (std::size_t second : {0u, 1u, 8u, 63u, 64u, 100u}) {
      if (first + second > message.size()) continue;
      velkor::MD5Context context;
      velkor::Md5Init(context);
      velkor::Md5Update(context, message.data(), static_cast<std::uint32_t>(first));
      velkor::Md5Update(context, message.data() + first, static_cast<std::uint32_t>(second));
      velkor::Md5Update(context, message.data() + first + second,
                        static_cast<std::uint32_t>(message.size() - first - second));
      std::uint8_t split[16];
      velkor::Md5Final(context, split);
      EXPECT_EQ(Bytes(split, split + 16), Bytes(whole, whole + 16)) << first << "+" << second;
      // Finalising clears the whole context.
      EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(&context),
                      reinterpret_cast<std::uint8_t*>(&context) + sizeof context),
                Repeat(0, sizeof context));
    }
  }
}

// The 64-bit bit count carries from the low word into the high word.
TEST(Md5Context, BitCountCarriesIntoHighWord) {
  velkor::MD5Context context;
  velkor::Md5Init(context);
  context.bitCount[0] = 0xFFFFFE00u;  // 64-byte aligned, nothing waiting
  const Bytes block = Pattern(64);
  velkor::Md5Update(context, block.data(), 64);
  EXPECT_EQ(context.bitCount[0], 0u);
  EXPECT_EQ(context.bitCount[1], 1u);
  velkor::Md5Update(context, block.data(), 32);
  EXPECT_EQ(context.bitCount[0], 256u);
  EXPECT_EQ(context.bitCount[1], 1u);
}

// ---- every form of the block function, forced in turn ----------------------


// One block in the given form, with the chaining words in memory.
template <velkor::BlockForm form>
void OneBlockIn(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint8_t buffer[64];
  velkor::Md5BlocksInForm(form, state, buffer, block, 1);
}

BlockFunction OneBlockFunction(velkor::BlockForm form) {
  switch (form) {
    case velkor::BlockForm::kScalarBmi2:
      return OneBlockIn<velkor::BlockForm::kScalarBmi2>;
    case velkor::BlockForm::kTernary:
      return OneBlockIn<velkor::BlockForm::kTernary>;
    default:
      return OneBlockIn<velkor::BlockForm::kPortable>;
  }
}

Bytes DigestIn(velkor::BlockForm form, const Bytes& message) {
  Bytes digest(16);
  velkor::Md5DigestInForm(form, message.data(), static_cast<std::uint32_t>(message.size()),
                          digest.data());
  return digest;
}

// Each form that runs here leaves the baseline's chaining words, block for
// block.
TEST(Md5BlockForms, EachFormAgreesWithThePortableBlock) {
  for (velkor::BlockForm form : kMd5Forms) {
    if (!velkor::BlockFormRuns(form)) continue;
    EXPECT_TRUE(BlockFormsAgree(velkor::Md5Block, OneBlockFunction(form), 1321))
        << velkor::BlockFormName(form);
  }
}

// Whole messages in each form: RFC 1321's suite, the padding edges and runs
// of many blocks, against the published digests, an independent MD5 where
// one is linked, and the other forms.
TEST(Md5BlockForms, EachFormGivesTheReferenceDigests) {
  const std::string abc = "abc";
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<Bytes> messages =
      RandomMessages(1323, {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 127u, 128u, 1000u, 4160u});
  for (velkor::BlockForm form : kMd5Forms) {
    if (!velkor::BlockFormRuns(form)) continue;
    const char* name = velkor::BlockFormName(form);
    EXPECT_EQ(ToHex(DigestIn(form, Bytes(abc.begin(), abc.end()))),
              "900150983cd24fb0d6963f7d28e17f72")
        << name;
    EXPECT_EQ(ToHex(DigestIn(form, Bytes(alphabet.begin(), alphabet.end()))),
              "c3fcd3d76192e4007dfb496cca67e13b")
        << name;
    EXPECT_EQ(ToHex(DigestIn(form, Pattern(65553))), "93eb91ec1d91babc66f01d08eb9db1c7") << name;
    for (const Bytes& message : messages) {
      const Bytes digest = DigestIn(form, message);
      EXPECT_EQ(digest, DigestIn(velkor::BlockForm::kPortable, message))
          << name << ", " << message.size();
#if defined(VELKOR4_HAVE_OPENSSL) || defined(VELKOR4_HAVE_GCRYPT)
      EXPECT_EQ(ToHex(digest), ToHex(ReferenceDigest(message))) << name << ", " << message.size();
#endif
    }
  }
}

// The form this process chose runs here, and the digest is its.
TEST(Md5BlockForms, ThisProcessorsFormRunsHereAndGivesTheDigest) {
  const velkor::BlockForm form = velkor::DigestFormsOfThisProcessor().md5;
  ASSERT_TRUE(velkor::BlockFormRuns(form)) << velkor::BlockFormName(form);
  const Bytes message = Pattern(3000);
  std::uint8_t digest[16];
  velkor::Md5Digest(message.data(), static_cast<std::uint32_t>(message.size()), digest);
  EXPECT_EQ(Bytes(digest, digest + 16), DigestIn(form, message));
}

// A run of blocks in each form equals block by block, and copies every block
// into the buffer before transforming it; the buffer's own block is taken
// where it is.
TEST(Md5BlockForms, RunOfBlocksEqualsBlockByBlock) {
  for (velkor::BlockForm form : kMd5Forms) {
    if (!velkor::BlockFormRuns(form)) continue;
    std::mt19937 random(1322);
    for (int trial = 0; trial < 50; ++trial) {
      std::uint32_t single[4], run[4];
      for (int i = 0; i < 4; ++i) single[i] = run[i] = static_cast<std::uint32_t>(random());
      std::uint8_t blocks[3 * 64];
      for (std::uint8_t& b : blocks) b = static_cast<std::uint8_t>(random());
      for (int i = 0; i < 3; ++i) velkor::Md5Block(single, blocks + 64 * i);
      std::uint8_t buffer[64];
      velkor::Md5BlocksInForm(form, run, buffer, blocks, 3);
      for (int i = 0; i < 4; ++i) ASSERT_EQ(run[i], single[i]) << velkor::BlockFormName(form);
      ASSERT_EQ(Bytes(buffer, buffer + 64), Bytes(blocks + 128, blocks + 192));
      velkor::Md5Block(single, buffer);
      velkor::Md5BlocksInForm(form, run, buffer, buffer, 1);
      for (int i = 0; i < 4; ++i) ASSERT_EQ(run[i], single[i]) << velkor::BlockFormName(form);
    }
  }
}

}  // namespace
}  // namespace testing_support
