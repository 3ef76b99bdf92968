// Signatures made on the virtual card, checked with OpenSSL: the card's RSA
// and padding are right by a yardstick that shares no code with ours.
#if defined(VELKOR_SIM_HAVE_OPENSSL)

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "sim/card_image.h"
#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

constexpr unsigned kPort = 45;

// What OpenSSL recovers from a signature under (modulus, 65537), or nothing.
Bytes Recover(const Bytes& modulus, const Bytes& signature, int padding) {
  // Stays empty unless every step down to the recovery succeeds, so a failed recovery compares
  // unequal to any non-empty block that was signed.
  Bytes out;
  BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (make != nullptr && EVP_PKEY_fromdata_init(make) == 1 &&
      EVP_PKEY_fromdata(make, &key, EVP_PKEY_PUBLIC_KEY, params) == 1) {
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key, nullptr);
    // Twice the 128 bytes of the moduli used here. OpenSSL reads length as the room available and
    // sets it to the number of bytes recovered.
    Bytes buffer(256);
    std::size_t length = buffer.size();
    // No digest is set on the context, so PKCS#1 padding is checked and stripped and the bare
    // payload comes back, not a digest taken out of a DigestInfo. With RSA_NO_PADDING the whole
    // block comes back.
    if (verify != nullptr && EVP_PKEY_verify_recover_init(verify) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(verify, padding) == 1 &&
        EVP_PKEY_verify_recover(verify, buffer.data(), &length, signature.data(),
                                signature.size()) == 1) {
      out.assign(buffer.begin(), buffer.begin() + static_cast<long>(length));
    }
    EVP_PKEY_CTX_free(verify);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(make);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  return out;
}

class OpenSslCheck : public VirtualCardTest {
 protected:
  void SetUp() override {
    VirtualCardTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be asked
    // for before the api pointers are used.
    if (HasFatalFailure()) return;
    Open(kPort);
    Issue(kPort);
    // Issue begins with InitICcard, which erases the card, so the key is made after it.
    ASSERT_EQ(api.GenerateRSAKey(0, modulus.data(), kPort), VK_OK);
    VerifyPin(kPort, values.pin);
  }
  Bytes modulus = Bytes(128);
};

TEST_F(OpenSslCheck, SignDataIsPkcs1BlockType1) {
  // 78 bytes fit one padded block: block type 1 takes at least 11 of the 128 bytes, which leaves
  // up to 117.
  Bytes data(78);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3 + 1);
  Bytes signature(128);
  unsigned length = 0;
  ASSERT_EQ(api.SignData(0, data.data(), 78, signature.data(), &length, kPort), VK_OK);
  ASSERT_EQ(length, 128u);
  EXPECT_EQ(Recover(modulus, signature, RSA_PKCS1_PADDING), data);
  Bytes other = signature;
  // One flipped bit changes the whole recovered block, so the padding check fails and Recover
  // gives nothing, or other bytes come out.
  other[0] ^= 0x01;
  EXPECT_NE(Recover(modulus, other, RSA_PKCS1_PADDING), data);
}

TEST_F(OpenSslCheck, SignedRecordCarriesTheDigestOfTheData) {
  Bytes certificate(40, 0x42);
  ASSERT_EQ(api.WriteCER(4, 40, certificate.data(), kPort), VK_OK);
  Bytes tag(17, 0x07);
  Bytes data(300, 0x5A);
  Bytes out(190);
  ASSERT_EQ(api.SignDatawithHead('0', '2', tag.data(), 0, data.data(), 300, out.data(), kPort),
            VK_OK);
  // The 190 bytes of output are a 62-byte header and a 128-byte signature. The signed payload is
  // that header followed by the 16-byte MD5 of the data, 78 bytes in all.
  Bytes expected(out.begin(), out.begin() + 62);
  unsigned char digest[MD5_DIGEST_LENGTH];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_md5(), nullptr);
  expected.insert(expected.end(), digest, digest + sizeof(digest));
  EXPECT_EQ(Recover(modulus, Bytes(out.begin() + 62, out.end()), RSA_PKCS1_PADDING), expected);
}

TEST_F(OpenSslCheck, FullBlockIsRawRsa) {
  Bytes block(128);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i + 9);
  // A zero top byte keeps the block, read as a number, below the modulus, as raw RSA requires.
  block[0] = 0;
  Bytes signature(128);
  unsigned length = 0;
  ASSERT_EQ(api.rsaPrivateEncrypt(0, block.data(), 128, signature.data(), &length, kPort), VK_OK);
  EXPECT_EQ(Recover(modulus, signature, RSA_NO_PADDING), block);
}

// An image from before the card kept the CRT values: its key, with the
// private exponent only, still signs, and OpenSSL checks the signature.
TEST_F(OpenSslCheck, KeyOfAnImageWithoutCrtValuesStillSigns) {
  const std::string path = ImagePath("softcert", kPort % 10);
  sim::Card card;
  ASSERT_EQ(sim::DecodeCard(ReadFileBytes(path), card), sim::kOk);
  ASSERT_EQ(card.rsaKeys.size(), 1u);
  ASSERT_TRUE(card.rsaKeys[0].hasCrt);
  card.rsaKeys[0].hasCrt = false;
  for (auto* value : {&card.rsaKeys[0].p, &card.rsaKeys[0].q, &card.rsaKeys[0].dP,
                      &card.rsaKeys[0].dQ, &card.rsaKeys[0].qInv}) {
    value->fill(0);
  }
  WriteFileBytes(path, sim::EncodeCard(card));
  VerifyPin(kPort, values.pin);
  Bytes data(40, 0x3C);
  Bytes signature(128);
  unsigned length = 0;
  ASSERT_EQ(api.SignData(0, data.data(), 40, signature.data(), &length, kPort), VK_OK);
  EXPECT_EQ(Recover(modulus, signature, RSA_PKCS1_PADDING), data);
}

}  // namespace
}  // namespace simtest

#endif
