// The card image format: what is written reads back, and what does not make
// a sound card is refused even when its digest is right.
#include "sim/card_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "sim/card_crypto.h"

namespace simtest {
namespace {

using sim::Bytes;
using sim::Card;

// Builds a card with content in each section the tests spoil: files, symmetric keys, a passphrase
// and an RSA key. The tests rely on file 1 being linear, file 2 being cyclic and each holding one
// record. Failures use EXPECT because ASSERT cannot be used in a function that returns a value.
Card SampleCard() {
  Card card;
  card.serial = {1, 2, 3, 4, 5, 6, 7, 8};
  card.tmData = {'V', 'T', 'M', '3', 9, 9, 9, 9};
  card.logSequence = 17;
  card.transportTries = {{2, 3}};
  sim::AddFixedFiles(card);
  const std::uint8_t linear[7] = {0x2C, 0x00, 0x40, 0xF1, 0xF3, 0xFF, 0xFF};
  // Room for 0x05 = 5 records of 0x14 = 20 bytes each; the spoiled cases below use six records and
  // a 19-byte one.
  const std::uint8_t cyclic[7] = {0x2E, 0x05, 0x14, 0xF3, 0xF3, 0xFF, 0xFF};
  const std::uint8_t directory[7] = {0x3F, 0x00, 0x80, 0xFF, 0xF1, 0xFF, 0xFF};
  EXPECT_EQ(sim::CreateFile(card, 0x0001, linear, 7), sim::kOk);
  EXPECT_EQ(sim::CreateFile(card, 0x0002, cyclic, 7), sim::kOk);
  EXPECT_EQ(sim::CreateFile(card, 0x0000, directory, 7), sim::kOk);
  Bytes record(18, 0x44);
  EXPECT_EQ(sim::AppendRecord(*sim::FindFile(card, 1), record.data(), 18), sim::kOk);
  Bytes entry(20, 0x55);
  EXPECT_EQ(sim::AppendRecord(*sim::FindFile(card, 2), entry.data(), 20), sim::kOk);
  sim::CardKey key;
  key.kind = 0x37;
  key.material = Bytes(16, 0x66);
  key.triesLeft = 1;
  EXPECT_EQ(sim::StoreKey(card, key), sim::kOk);
  sim::CardKey pin;
  pin.kind = sim::kPassphraseKind;
  const std::uint8_t value[6] = {'1', '2', '3', '4', '5', '6'};
  EXPECT_EQ(sim::StorePassphrase(value, 6, pin.material), sim::kOk);
  EXPECT_EQ(sim::StoreKey(card, pin), sim::kOk);
  sim::RsaKey rsa;
  rsa.index = 4;
  rsa.hasPrivate = true;
  // Not a real key, only bytes of the right shape: 0xC1 has its top bit set, so the modulus counts
  // as a full 1024 bits.
  rsa.modulus.fill(0xC1);
  rsa.exponent = {0x01, 0x00, 0x01};
  rsa.privateExponent.fill(0x21);
  EXPECT_EQ(sim::StoreRsaKey(card, rsa), sim::kOk);
  return card;
}

// Replaces the body and makes the header fit it again.
Bytes WithBody(const Bytes& image, const Bytes& body) {
  Bytes out(image.begin(), image.begin() + sim::kImageHeaderBytes);
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  auto digest = sim::Sha256(body.data(), body.size());
  std::memcpy(out.data() + 16, digest.data(), digest.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes BodyOf(const Bytes& image) {
  return Bytes(image.begin() + sim::kImageHeaderBytes, image.end());
}

TEST(CardImage, WrittenCardReadsBack) {
  Card card = SampleCard();
  Bytes image = sim::EncodeCard(card);
  Card read;
  ASSERT_EQ(sim::DecodeCard(image, read), sim::kOk);
  // Encoding again compares every field the format carries, without needing an equality operator
  // on Card.
  EXPECT_EQ(sim::EncodeCard(read), image);
  EXPECT_EQ(read.serial, card.serial);
  EXPECT_EQ(read.files.size(), card.files.size());
  EXPECT_EQ(read.rsaKeys.at(0).privateExponent, card.rsaKeys.at(0).privateExponent);
  const std::uint8_t value[6] = {'1', '2', '3', '4', '5', '6'};
  EXPECT_TRUE(
      sim::PassphraseMatches(sim::FindKey(read, sim::kPassphraseKind, 0)->material, value, 6));
}

TEST(CardImage, UnsoundContentIsRefusedDespiteItsDigest) {
  struct Case {
    const char* what;
    std::function<void(Card&)> spoil;
  };
  const Case cases[] = {
      {"65 files",
       [](Card& card) {
         while (card.files.size() <= sim::kMaxFiles) {
           sim::CardFile file = card.files.back();
           file.id = static_cast<std::uint16_t>(0x100 + card.files.size());
           card.files.push_back(file);
         }
       }},
      {"two files with one identifier",
       [](Card& card) { card.files.push_back(card.files.front()); }},
      {"unknown file kind", [](Card& card) { card.files[0].attributes[0] = 0x11; }},
      {"more records than the file holds",
       [](Card& card) {
         sim::CardFile& log = *sim::FindFile(card, 2);
         log.records.assign(6, Bytes(20, 1));
       }},
      {"cyclic record of another length",
       [](Card& card) { sim::FindFile(card, 2)->records[0] = Bytes(19, 1); }},
      {"empty record", [](Card& card) { sim::FindFile(card, 1)->records[0].clear(); }},
      {"retry counter above three", [](Card& card) { card.keys[0].triesLeft = 4; }},
      {"transport counter above three", [](Card& card) { card.transportTries[1] = 9; }},
      {"stored passphrase of the wrong size",
       [](Card& card) { sim::FindKey(card, sim::kPassphraseKind, 0)->material.resize(47); }},
      {"modulus below 1024 bits", [](Card& card) { card.rsaKeys[0].modulus[0] = 0x7F; }},
      {"exponent longer than 8 bytes", [](Card& card) { card.rsaKeys[0].exponent.resize(9, 1); }},
      {"two RSA keys in one slot", [](Card& card) { card.rsaKeys.push_back(card.rsaKeys[0]); }},
      {"primes that do not make the modulus",
       [](Card& card) {
         card.rsaKeys[0].hasCrt = true;
         card.rsaKeys[0].p.fill(0x0B);
         card.rsaKeys[0].q.fill(0x0D);
       }},
  };
  for (const Case& c : cases) {
    Card card = SampleCard();
    c.spoil(card);
    Card read;
    EXPECT_EQ(sim::DecodeCard(sim::EncodeCard(card), read), sim::kDamagedImage) << c.what;
  }
}

TEST(CardImage, BodyOfTheWrongLengthIsRefusedDespiteItsDigest) {
  Bytes image = sim::EncodeCard(SampleCard());
  Bytes body = BodyOf(image);
  Card read;
  // The control: an unchanged body wrapped again still decodes, so the refusals below come from
  // the changed length and not from WithBody.
  ASSERT_EQ(sim::DecodeCard(WithBody(image, body), read), sim::kOk);
  Bytes longer = body;
  longer.push_back(0);
  EXPECT_EQ(sim::DecodeCard(WithBody(image, longer), read), sim::kDamagedImage);
  // The last cut removes everything, which leaves an empty body under a header that correctly says
  // zero.
  for (std::size_t cut : {std::size_t{1}, std::size_t{100}, body.size() / 2, body.size()}) {
    Bytes shorter(body.begin(), body.end() - static_cast<long>(cut));
    EXPECT_EQ(sim::DecodeCard(WithBody(image, shorter), read), sim::kDamagedImage) << cut;
  }
}

TEST(CardImage, RefusedImageLeavesTheCardAlone) {
  Card card = SampleCard();
  Bytes image = sim::EncodeCard(card);
  // Flips one bit of the body and leaves the header, so the digest no longer matches.
  image[sim::kImageHeaderBytes] ^= 1;
  // The target starts as a full card, so a decoder that cleared or half filled it before refusing
  // would show in the comparison.
  Card target = card;
  EXPECT_EQ(sim::DecodeCard(image, target), sim::kDamagedImage);
  EXPECT_EQ(sim::EncodeCard(target), sim::EncodeCard(card));
}

}  // namespace
}  // namespace simtest
