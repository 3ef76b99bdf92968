// The card's private RSA operation with and without the CRT values: the
// result is the raw RSA of the key (OpenSSL's, for a key OpenSSL made),
// keys read from images with and without the values sign alike, and wrong
// CRT values give an error, never a wrong signature.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sim/card_crypto.h"
#include "sim/card_image.h"

#if defined(VELKOR_SIM_HAVE_OPENSSL)
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#endif

namespace simtest {
namespace {

using sim::Bytes;

using Block = std::array<std::uint8_t, sim::kRsaBytes>;

// Inputs below the modulus: 0, 1, modulus - 1 and random ones (their top
// byte below the modulus's).
std::vector<Block> InputsBelow(const sim::RsaKey& key) {
  std::vector<Block> inputs(2);
  inputs[0].fill(0);
  inputs[1].fill(0);
  inputs[1][sim::kRsaBytes - 1] = 1;
  Block last = key.modulus;
  last[sim::kRsaBytes - 1] = static_cast<std::uint8_t>(last[sim::kRsaBytes - 1] - 1);  // odd modulus
  inputs.push_back(last);
  std::mt19937 random(31);
  for (int i = 0; i < 6; ++i) {
    Block input;
    for (std::uint8_t& b : input) b = static_cast<std::uint8_t>(random());
    input[0] = static_cast<std::uint8_t>(input[0] % key.modulus[0]);
    inputs.push_back(input);
  }
  return inputs;
}

sim::RsaKey WithoutCrt(sim::RsaKey key) {
  key.hasCrt = false;
  for (auto* value : {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv}) value->fill(0);
  return key;
}

// A card with the key in slot 2, written and read back.
sim::RsaKey ThroughImage(const sim::RsaKey& key, std::size_t* imageBytes) {
  sim::Card card;
  sim::AddFixedFiles(card);
  sim::RsaKey stored = key;
  stored.index = 2;
  EXPECT_EQ(sim::StoreRsaKey(card, stored), sim::kOk);
  const Bytes image = sim::EncodeCard(card);
  *imageBytes = image.size();
  sim::Card read;
  EXPECT_EQ(sim::DecodeCard(image, read), sim::kOk);
  return read.rsaKeys.empty() ? sim::RsaKey{} : read.rsaKeys[0];
}

Block Private(const sim::RsaKey& key, const Block& input, sim::Status* status) {
  Block out{};
  *status = sim::RsaPrivate(key, input.data(), out.data());
  return out;
}

// The card's own key pair: its CRT values give what its private exponent
// gives, and so does the key read back from an image with and without them.
TEST(CardRsa, GeneratedKeySignsAlikeWithAndWithoutCrt) {
  sim::RsaKey key;
  ASSERT_EQ(sim::GenerateRsaKey(key), sim::kOk);
  ASSERT_TRUE(key.hasCrt);
  EXPECT_TRUE(sim::CrtPrimesMakeModulus(key));
  std::size_t withBytes = 0, withoutBytes = 0;
  const sim::RsaKey readWith = ThroughImage(key, &withBytes);
  const sim::RsaKey readWithout = ThroughImage(WithoutCrt(key), &withoutBytes);
  EXPECT_TRUE(readWith.hasCrt);
  EXPECT_FALSE(readWithout.hasCrt);
  EXPECT_EQ(readWith.p, key.p);
  EXPECT_EQ(readWith.qInv, key.qInv);
  // The image of a key without the values is laid out as before they were
  // kept: the five 64-byte values fewer.
  EXPECT_EQ(withBytes, withoutBytes + 5 * sim::kRsaPrimeBytes);
  for (const Block& input : InputsBelow(key)) {
    sim::Status a = sim::kCryptoFailure, b = sim::kCryptoFailure, c = sim::kCryptoFailure;
    const Block crt = Private(key, input, &a);
    EXPECT_EQ(a, sim::kOk);
    EXPECT_EQ(Private(readWithout, input, &b), crt);
    EXPECT_EQ(b, sim::kOk);
    EXPECT_EQ(Private(readWith, input, &c), crt);
    EXPECT_EQ(c, sim::kOk);
  }
}

// Wrong CRT values whose primes still make the modulus: refused, not a
// wrong result; an input not below the modulus is out of range.
TEST(CardRsa, FaultyCrtValuesGiveAnErrorNotASignature) {
  sim::RsaKey key;
  ASSERT_EQ(sim::GenerateRsaKey(key), sim::kOk);
  const Block input = InputsBelow(key).back();
  for (auto value : {&sim::RsaKey::dP, &sim::RsaKey::dQ, &sim::RsaKey::qInv}) {
    sim::RsaKey faulty = key;
    (faulty.*value)[40] ^= 0x10;
    sim::Status status = sim::kOk;
    const Block out = Private(faulty, input, &status);
    EXPECT_EQ(status, sim::kCryptoFailure);
    (void)out;
  }
  sim::Status status = sim::kOk;
  Private(key, key.modulus, &status);
  EXPECT_EQ(status, sim::kOutOfRange);
  sim::RsaKey publicOnly = key;
  publicOnly.hasPrivate = false;
  Private(publicOnly, input, &status);
  EXPECT_EQ(status, sim::kNoSuchKey);
}

#if defined(VELKOR_SIM_HAVE_OPENSSL)

void Put(const BIGNUM* value, std::uint8_t* out, int width) {
  ASSERT_EQ(BN_bn2binpad(value, out, width), width);
}

// A key OpenSSL made, as the card keeps it, and OpenSSL's raw RSA.
class OpenSslKey : public testing::Test {
 protected:
  void SetUp() override {
    pkey = EVP_RSA_gen(1024);
    ASSERT_NE(pkey, nullptr);
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    BIGNUM* values[7] = {};
    for (int i = 0; i < 7; ++i) ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, names[i], &values[i]), 1);
    key.hasPrivate = true;
    key.hasCrt = true;
    key.exponent = {0x01, 0x00, 0x01};
    Put(values[0], key.modulus.data(), sim::kRsaBytes);
    Put(values[1], key.privateExponent.data(), sim::kRsaBytes);
    std::uint8_t* crt[5] = {key.p.data(), key.q.data(), key.dP.data(), key.dQ.data(),
                            key.qInv.data()};
    for (int i = 0; i < 5; ++i) Put(values[2 + i], crt[i], sim::kRsaPrimeBytes);
    // The same key with p and q the other way round (qInv recomputed).
    swapped = key;
    std::swap(swapped.p, swapped.q);
    std::swap(swapped.dP, swapped.dQ);
    BN_CTX* context = BN_CTX_new();
    BIGNUM* inverse = BN_mod_inverse(nullptr, values[2], values[3], context);
    ASSERT_NE(inverse, nullptr);
    Put(inverse, swapped.qInv.data(), sim::kRsaPrimeBytes);
    BN_free(inverse);
    BN_CTX_free(context);
    for (BIGNUM* value : values) BN_clear_free(value);
  }
  void TearDown() override { EVP_PKEY_free(pkey); }

  Block OpenSslRaw(const Block& input) {
    Block out{};
    EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(pkey, nullptr);
    std::size_t length = out.size();
    EXPECT_NE(sign, nullptr);
    EXPECT_EQ(EVP_PKEY_sign_init(sign), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign, RSA_NO_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_sign(sign, out.data(), &length, input.data(), input.size()), 1);
    EXPECT_EQ(length, out.size());
    EVP_PKEY_CTX_free(sign);
    return out;
  }

  EVP_PKEY* pkey = nullptr;
  sim::RsaKey key, swapped;
};

TEST_F(OpenSslKey, SignaturesEqualOpenSslsWithAndWithoutCrt) {
  std::size_t bytes = 0;
  const sim::RsaKey forms[] = {key, swapped, WithoutCrt(key), ThroughImage(key, &bytes),
                               ThroughImage(WithoutCrt(key), &bytes)};
  const char* names[] = {"CRT", "CRT, primes swapped", "private exponent only",
                         "CRT, through an image", "private exponent only, through an image"};
  for (const Block& input : InputsBelow(key)) {
    const Block want = OpenSslRaw(input);
    for (int i = 0; i < 5; ++i) {
      sim::Status status = sim::kCryptoFailure;
      EXPECT_EQ(Private(forms[i], input, &status), want) << names[i];
      EXPECT_EQ(status, sim::kOk) << names[i];
    }
  }
}

#endif

}  // namespace
}  // namespace simtest
