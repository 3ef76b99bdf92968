// softDHA: padding and block count, the folded widths, widths that write
// nothing, negative and very long lengths, and agreement with a plain
// reference that follows the definition step by step.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "tests/support/block_forms.h"
#include "tests/support/velkor_test.h"

// The padding and constants, compiled in here to be checked directly.
#include "soft/dha.cpp"
#include "soft/dha_vector_schedule.cpp"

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

Bytes Pattern(std::size_t length) {
  Bytes message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return message;
}

// ---- the reference: the definition written out as plainly as it reads ----

std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four-term sum in 16-bit halves, with the low halves' carry.
std::uint32_t AddInHalves(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  std::uint32_t low = (a & 0xFFFF) + (b & 0xFFFF) + (c & 0xFFFF) + (d & 0xFFFF);
  std::uint32_t high = (a >> 16) + (b >> 16) + (c >> 16) + (d >> 16) + (low >> 16);
  return ((high & 0xFFFF) << 16) | (low & 0xFFFF);
}

// The whole padded message, built by copying the data.
Bytes PaddedMessage(const Bytes& data) {
  std::size_t n = data.size();
  std::size_t blocks = n / 64 + 1;
  if ((n % 64) * 8 > 448) ++blocks;
  Bytes padding(64 * blocks - n, 0);
  padding[0] = 0x80;
  std::uint64_t count = static_cast<std::uint64_t>(n) * 8;
  for (std::size_t at = padding.size() - 1; count != 0; --at, count >>= 8) {
    padding[at] = static_cast<std::uint8_t>(count);
  }
  return Concat({data, padding});
}

Bytes ReferenceDigestOfPadded(const Bytes& padded) {
  std::uint32_t h[4];
  for (int i = 0; i < 4; ++i) h[i] = velkor::kDhaInitialChaining[i];
  for (std::size_t block = 0; block < padded.size() / 64; ++block) {
    std::uint32_t w[80];
    for (int j = 0; j < 16; ++j) {
      const std::uint8_t* p = padded.data() + 64 * block + 4 * j;
      w[j] =
          std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    for (int j = 16; j < 80; ++j) w[j] = Rotl(w[j - 5] ^ w[j - 6] ^ w[j - 11] ^ w[j - 16], 1);
    std::uint32_t x[4] = {h[0], h[1], h[2], h[3]};
    for (int t = 0; t < 80; ++t) {
      std::uint32_t r = Rotl(x[2], 3);
      std::uint32_t f = 0;
      if (t % 4 == 0) f = x[0] ^ x[1] ^ r;
      if (t % 4 == 1) f = (x[0] & x[1]) | (~x[0] & r);
      if (t % 4 == 2) f = x[1] ^ (x[0] | ~r);
      if (t % 4 == 3) f = (x[0] & x[1]) | (x[1] & r) | (x[0] & r);
      std::uint32_t next = AddInHalves(f, x[3], w[t], velkor::kDhaAdditive[t % 5]);
      x[3] = x[2];
      x[2] = x[1];
      x[1] = Rotl(x[0], 23);
      x[0] = next;
      for (int i = 0; i < 4; ++i) h[i] += x[i];
    }
  }
  Bytes digest;
  for (std::uint32_t word : h) {
    for (int shift = 24; shift >= 0; shift -= 8)
      digest.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return digest;
}

Bytes ReferenceDigest(const Bytes& data) { return ReferenceDigestOfPadded(PaddedMessage(data)); }

class SoftDha : public VelkorTest {
 protected:
  Bytes Digest(const Bytes& message, unsigned width = 16) {
    // Exactly as long as the message, so that a read past its end is a read
    // past the allocation.
    std::vector<std::uint8_t> exact(message.begin(), message.end());
    Guarded<16> digest;
    EXPECT_EQ(api.softDHA(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()),
                          digest.data(), width),
              VK_OK);
    EXPECT_TRUE(digest.GuardsIntact());
    Bytes written = digest.bytes();
    written.resize(width > 16 ? 16 : width);
    return written;
  }
};

// Digests of Pattern(length) under this build's constants, from an
// independent implementation of the definition.
TEST_F(SoftDha, KnownDigests) {
  struct Case {
    std::size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {0, "7df0c055488335f46fd7f58e36158d27"},    {1, "3ed1e98f86c0129adc74bf03e5a3b622"},
      {55, "37b7a1b8dfddf7420df809ee95be1926"},   {56, "e607990f2a606be22540d818d0c9f0b4"},
      {57, "3e84a161d1bed5ecbc27dd0913f31b75"},   {63, "471384d3c11cf0a8205e7808cb669e0e"},
      {64, "8e61bb7db60a6e215c592b0dc3c27f1c"},   {65, "000e31bc7f021959996d3f38f666309e"},
      {119, "a0ba20d8e8f0a0df13ff695c7bd1009a"},  {120, "c848df8788639a532702a3e16649c92f"},
      {121, "fd4656011bbf7d73588a9d49d84aab37"},  {127, "d7c415fd364d381b2b25449e27755e13"},
      {128, "46eef4352b3cc59ffc65384eefb0cc28"},  {129, "461ee59daf725291ecda41f52ebe8e0a"},
      {1000, "57d06390e842f1c794f689b7a7d89c4b"}, {4105, "e96c7099825c3c827ac157051f78a39d"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(Digest(Pattern(c.length))), c.digest) << c.length;
  const std::string abc = "abc";
  EXPECT_EQ(ToHex(Digest(Bytes(abc.begin(), abc.end()))), "918c51cc24542806fefaf075956becf0");
}

// The padded blocks of the boundary lengths, written out byte for byte.
TEST_F(SoftDha, PaddingBoundaries) {
  auto block = [](const Bytes& data, std::size_t blocks, const Bytes& countBytes) {
    Bytes padded = Concat({data, Hex("80")});
    padded.resize(64 * blocks - countBytes.size(), 0);
    return Concat({padded, countBytes});
  };
  struct Case {
    std::size_t length;
    std::size_t blocks;
    const char* count;
  };
  const Case cases[] = {
      {0, 1, ""},
      {55, 1, "00 00 01 B8"},
      {56, 1, "00 00 01 C0"},
      {57, 2, "00 00 01 C8"},
      {63, 2, "00 00 01 F8"},
      {64, 2, "00 00 02 00"},
      {65, 2, "00 00 02 08"},
      {120, 2, "00 00 03 C0"},
      {121, 3, "00 00 03 C8"},
  };
  for (const Case& c : cases) {
    Bytes data = Pattern(c.length);
    Bytes padded = block(data, c.blocks, Hex(c.count));
    ASSERT_EQ(padded.size(), 64 * c.blocks) << c.length;
    EXPECT_EQ(ToHex(Digest(data)), ToHex(ReferenceDigestOfPadded(padded))) << c.length;
  }
}

TEST(DhaPadding, TailCarriesTheWholeBitCount) {
  struct Case {
    std::uint32_t length;
    std::uint32_t tailLength;
    const char* lastBytes;  // the tail's last eight bytes
  };
  const Case cases[] = {
      {0, 64, "00 00 00 00 00 00 00 00"},
      {56, 64, "80 00 00 00 00 00 01 C0"},  // the marker right before the count
      {57, 128, "00 00 00 00 00 00 01 C8"},
      {(1u << 28) - 1, 128, "00 00 00 00 7F FF FF F8"},
      {1u << 28, 64, "00 00 00 00 80 00 00 00"},
      {(1u << 29) + 1, 64, "00 00 00 01 00 00 00 08"},
      {0x7FFFFFFFu, 128, "00 00 00 03 FF FF FF F8"},
  };
  for (const Case& c : cases) {
    Bytes rest = Pattern(c.length % 64);
    std::uint8_t tail[128];
    ASSERT_EQ(velkor::DhaTail(rest.data(), c.length, tail), c.tailLength) << c.length;
    EXPECT_EQ(Bytes(tail, tail + c.length % 64), rest) << c.length;
    EXPECT_EQ(tail[c.length % 64], 0x80) << c.length;
    EXPECT_EQ(Bytes(tail + c.tailLength - 8, tail + c.tailLength), Hex(c.lastBytes)) << c.length;
    if (c.length % 64 < 56) {
      EXPECT_EQ(Bytes(tail + c.length % 64 + 1, tail + c.tailLength - 8),
                Repeat(0, c.tailLength - 9 - c.length % 64))
          << c.length;
    }
  }
}

TEST_F(SoftDha, RandomInputsMatchTheReference) {
  std::mt19937 random(4242);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (int i = 0; i < 30; ++i) lengths.push_back(random() % 10000);
  for (std::size_t length : lengths) {
    Bytes message(length);
    for (std::uint8_t& b : message) b = static_cast<std::uint8_t>(random());
    ASSERT_EQ(ToHex(Digest(message)), ToHex(ReferenceDigest(message))) << length;
  }
}

TEST_F(SoftDha, FoldedWidths) {
  for (std::size_t length : {0u, 3u, 56u, 64u, 777u}) {
    Bytes full = Digest(Pattern(length), 16);
    Bytes eight = Digest(Pattern(length), 8);
    Bytes four = Digest(Pattern(length), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(eight[i], full[i] ^ full[4 + i]) << length;
      EXPECT_EQ(eight[4 + i], full[8 + i] ^ full[12 + i]) << length;
      EXPECT_EQ(four[i], eight[i] ^ eight[4 + i]) << length;
    }
    // Exactly the width is written.
    Guarded<8> eightOnly;
    api.softDHA(Pattern(length).data(), static_cast<int>(length), eightOnly.data(), 8);
    EXPECT_TRUE(eightOnly.GuardsIntact());
    Guarded<4> fourOnly;
    api.softDHA(Pattern(length).data(), static_cast<int>(length), fourOnly.data(), 4);
    EXPECT_TRUE(fourOnly.GuardsIntact());
    EXPECT_EQ(fourOnly.bytes(), four);
  }
}

TEST_F(SoftDha, UnsupportedWidthsWriteNothing) {
  const Bytes message = Pattern(100);
  for (unsigned width : {0u, 1u, 5u, 12u, 15u, 17u, 20u, 32u, 0x110u, 0xFFFFFFFFu}) {
    Guarded<32> digest(0x3C);
    EXPECT_EQ(api.softDHA(message.data(), 100, digest.data(), width), VK_OK) << width;
    EXPECT_EQ(digest.bytes(), Repeat(0x3C, 32)) << width;
    EXPECT_TRUE(digest.GuardsIntact()) << width;
  }
}

// A negative length digests the empty message without reading data.
TEST_F(SoftDha, NegativeLengthDigestsTheEmptyMessage) {
  const Bytes empty = Digest({});
  for (int length : {-1, -64, -1000, static_cast<int>(0x80000000u)}) {
    Guarded<16> digest;
    EXPECT_EQ(api.softDHA(nullptr, length, digest.data(), 16), VK_OK) << length;
    EXPECT_EQ(digest.bytes(), empty) << length;
  }
}

// A message of 2^28 + 5 bytes: its bit count no longer fits in 31 bits.
TEST_F(SoftDha, LongMessageBeyondThirtyOneBitCount) {
  const std::size_t length = (std::size_t{1} << 28) + 5;
  std::vector<std::uint8_t> message(length, 0);
  for (std::size_t i = 0; i < length; i += 4093) message[i] = static_cast<std::uint8_t>(i >> 12);
  Guarded<16> digest;
  ASSERT_EQ(api.softDHA(message.data(), static_cast<int>(length), digest.data(), 16), VK_OK);

  // The same chaining through the whole blocks, then the tail as the
  // definition pads it.
  std::uint32_t h[4];
  for (int i = 0; i < 4; ++i) h[i] = velkor::kDhaInitialChaining[i];
  for (std::size_t at = 0; at + 64 <= length; at += 64) velkor::DhaBlock(h, message.data() + at);
  Bytes tail = Concat({Bytes(message.end() - 5, message.end()), Hex("80"), Repeat(0, 50),
                       Hex("00 00 00 00 80 00 00 28")});
  ASSERT_EQ(tail.size(), 64u);
  velkor::DhaBlock(h, tail.data());
  Bytes expected;
  for (std::uint32_t word : h) {
    for (int shift = 24; shift >= 0; shift -= 8)
      expected.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  EXPECT_EQ(digest.bytes(), expected);
}

// The 16-byte digest of message with one form of the block function over the
// reference padding.
Bytes DigestWith(void (*block)(std::uint32_t[4], const std::uint8_t[64]), const Bytes& message) {
  Bytes padded = PaddedMessage(message);
  std::uint32_t h[4];
  for (int i = 0; i < 4; ++i) h[i] = velkor::kDhaInitialChaining[i];
  for (std::size_t at = 0; at < padded.size(); at += 64) block(h, padded.data() + at);
  Bytes digest;
  for (std::uint32_t word : h) {
    for (int shift = 24; shift >= 0; shift -= 8)
      digest.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return digest;
}

// ---- every form of the block function, forced in turn ----------------------


BlockFunction BlockOfForm(velkor::BlockForm form) {
  switch (form) {
    case velkor::BlockForm::kScalarBmi2:
      return velkor::DhaBlockPortableBmi2;
    case velkor::BlockForm::kTernary:
      return velkor::DhaBlockTernary;
    case velkor::BlockForm::kVectorSchedule:
      return velkor::DhaBlockVectorSchedule;
    default:
      return velkor::DhaBlockPortable;
  }
}

Bytes ChainingDigestIn(velkor::BlockForm form, const Bytes& message) {
  std::uint32_t h[4];
  velkor::DhaChainingInForm(form, message.data(), static_cast<std::uint32_t>(message.size()), h);
  Bytes digest;
  for (std::uint32_t word : h) {
    for (int shift = 24; shift >= 0; shift -= 8)
      digest.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return digest;
}

// Each form's block function against the reference over the reference
// padding, and block for block against the portable form.
TEST(DhaBlockForms, EachFormMatchesTheReferenceBlockForBlock) {
  for (velkor::BlockForm form : kDhaForms) {
    if (!velkor::BlockFormRuns(form)) continue;
    const char* name = velkor::BlockFormName(form);
    std::mt19937 random(8);
    for (std::size_t length : {0u, 55u, 56u, 64u, 121u, 1000u}) {
      Bytes message(length);
      for (std::uint8_t& b : message) b = static_cast<std::uint8_t>(random());
      EXPECT_EQ(ToHex(DigestWith(BlockOfForm(form), message)), ToHex(ReferenceDigest(message)))
          << name << ", " << length;
    }
    EXPECT_TRUE(BlockFormsAgree(velkor::DhaBlockPortable, BlockOfForm(form), 7)) << name;
  }
}

// Whole messages through each form's own run over data and tail, against
// the reference and the other forms.
TEST(DhaBlockForms, EachFormGivesTheReferenceDigests) {
  const std::vector<Bytes> messages =
      RandomMessages(11, {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 120u, 121u, 128u, 4105u});
  for (velkor::BlockForm form : kDhaForms) {
    if (!velkor::BlockFormRuns(form)) continue;
    const char* name = velkor::BlockFormName(form);
    for (const Bytes& message : messages) {
      const Bytes digest = ChainingDigestIn(form, message);
      EXPECT_EQ(ToHex(digest), ToHex(ReferenceDigest(message))) << name << ", " << message.size();
      EXPECT_EQ(digest, ChainingDigestIn(velkor::BlockForm::kPortable, message))
          << name << ", " << message.size();
    }
  }
}

// The form this process chose runs here, and softDHA's chaining is its.
TEST(DhaBlockForms, ThisProcessorsFormRunsHereAndGivesTheDigest) {
  const velkor::BlockForm form = velkor::DigestFormsOfThisProcessor().dha;
  ASSERT_TRUE(velkor::BlockFormRuns(form)) << velkor::BlockFormName(form);
  const Bytes message = Pattern(3000);
  std::uint32_t h[4];
  velkor::DhaChaining(message.data(), static_cast<std::uint32_t>(message.size()), h);
  std::uint32_t forced[4];
  velkor::DhaChainingInForm(form, message.data(), static_cast<std::uint32_t>(message.size()),
                            forced);
  EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(h), reinterpret_cast<std::uint8_t*>(h + 4)),
            Bytes(reinterpret_cast<std::uint8_t*>(forced),
                  reinterpret_cast<std::uint8_t*>(forced + 4)));
}

#if defined(__i386__)
// A 32-bit Windows program may call with its stack aligned to 4 bytes only.
// The forms run from a stack moved `offset` bytes off 16-byte alignment
// must still give the portable form's digest (an aligned SSE2 operand in
// memory would fault instead).
struct MisalignedRun {
  velkor::BlockForm form;
  const Bytes* message;
  std::uint32_t chaining[4];
};

extern "C" void RunMisalignedForm(void* run) {
  MisalignedRun* r = static_cast<MisalignedRun*>(run);
  velkor::DhaChainingInForm(r->form, r->message->data(),
                            static_cast<std::uint32_t>(r->message->size()), r->chaining);
}

// Calls function(argument) with the stack pointer `offset` bytes below a
// 16-byte boundary at the call.
extern "C" void CallWithStackOffset(void (*function)(void*), void* argument,
                                    unsigned offset) __asm__("velkor_call_with_stack_offset");
__asm__(
    ".text\n"
    ".globl velkor_call_with_stack_offset\n"
    "velkor_call_with_stack_offset:\n"
    "  push %ebp\n"
    "  mov %esp, %ebp\n"
    "  and $-16, %esp\n"
    "  sub $32, %esp\n"
    "  sub 16(%ebp), %esp\n"
    "  mov 12(%ebp), %eax\n"
    "  mov %eax, (%esp)\n"
    "  call *8(%ebp)\n"
    "  mov %ebp, %esp\n"
    "  pop %ebp\n"
    "  ret\n");

TEST(DhaBlockForms, EachFormRunsOnAStackOffFromAlignment) {
  const Bytes message = Pattern(1000);
  const Bytes want = ChainingDigestIn(velkor::BlockForm::kPortable, message);
  for (velkor::BlockForm form : kDhaForms) {
    if (!velkor::BlockFormRuns(form)) continue;
    for (unsigned offset : {4u, 8u, 12u}) {
      MisalignedRun run = {form, &message, {}};
      CallWithStackOffset(RunMisalignedForm, &run, offset);
      Bytes digest;
      for (std::uint32_t word : run.chaining) {
        for (int shift = 24; shift >= 0; shift -= 8)
          digest.push_back(static_cast<std::uint8_t>(word >> shift));
      }
      EXPECT_EQ(ToHex(digest), ToHex(want)) << velkor::BlockFormName(form) << ", " << offset;
    }
  }
}
#endif

// ---- the constants follow their stated rule --------------------------------

// Little-endian 32-bit limbs, enough for (p * 2^96) and the cubes compared.
using Wide = std::vector<std::uint32_t>;

Wide Multiply(const Wide& a, const Wide& b) {
  Wide product(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      std::uint64_t sum = std::uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    product[i + b.size()] = static_cast<std::uint32_t>(carry);
  }
  return product;
}

int Compare(Wide a, Wide b) {
  std::size_t size = std::max(a.size(), b.size());
  a.resize(size, 0);
  b.resize(size, 0);
  for (std::size_t i = size; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

Wide Power(const Wide& x, int exponent) {
  Wide result = {1};
  for (int i = 0; i < exponent; ++i) result = Multiply(result, x);
  return result;
}

// True when value is the first 32 fractional bits of p^(1/k): with
// x = floor(p^(1/k)) * 2^32 + value, x^k <= p * 2^(32k) < (x + 1)^k.
bool IsFractionOfRoot(std::uint32_t value, unsigned p, int k) {
  std::uint32_t whole =
      static_cast<std::uint32_t>(std::floor(std::pow(double(p), 1.0 / k) + 1e-12));
  Wide x = {value, whole};
  Wide next = value == 0xFFFFFFFFu ? Wide{0, whole + 1} : Wide{value + 1, whole};
  Wide target(k + 1, 0);
  target[k] = p;
  return Compare(Power(x, k), target) <= 0 && Compare(target, Power(next, k)) < 0;
}

TEST(DhaConstants, FollowTheirRule) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(
        IsFractionOfRoot(velkor::kDhaInitialChaining[i], velkor::kDhaInitialChainingPrimes[i], 2))
        << i;
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(IsFractionOfRoot(velkor::kDhaAdditive[i], velkor::kDhaAdditivePrimes[i], 3)) << i;
  }
  // The rule is sharp: a neighbouring value fails it.
  EXPECT_FALSE(IsFractionOfRoot(velkor::kDhaInitialChaining[0] + 1, 2, 2));
  EXPECT_FALSE(IsFractionOfRoot(velkor::kDhaAdditive[0] - 1, 2, 3));
}

}  // namespace
}  // namespace testing_support
