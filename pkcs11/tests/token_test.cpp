// The module as a token beyond signing, case by case in the spirit of the
// public conformance suites: when a card is still the same card, digests,
// key pairs generated on the card, certificates written and destroyed, and
// the codes each of these functions may return. Results are checked with
// OpenSSL; every refused change is checked to leave the card image as it was.
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include "pkcs11/tests/module_fixture.h"

namespace {

const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

// An RSA public key of the card's form (exponent 65537) for OpenSSL.
EVP_PKEY* public_key_of(const Bytes& modulus) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  return key;
}

// A certificate for a key, issued by a throwaway key of OpenSSL's.
Bytes make_certificate(EVP_PKEY* key, const char* common_name) {
  EVP_PKEY* issuer = EVP_RSA_gen(1024);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x5eed);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("throwaway CA"), -1, -1, 0);
  X509_set_pubkey(x, key);
  X509_sign(x, issuer, EVP_sha256());
  unsigned char* out = nullptr;
  int n = i2d_X509(x, &out);
  Bytes der(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  X509_free(x);
  EVP_PKEY_free(issuer);
  return der;
}

Bytes make_certificate(const Bytes& modulus, const char* common_name) {
  EVP_PKEY* key = public_key_of(modulus);
  Bytes der = key == nullptr ? Bytes() : make_certificate(key, common_name);
  EVP_PKEY_free(key);
  return der;
}

// The modulus of a PEM public key (what `velkor keygen --pem` writes).
Bytes modulus_of_pem(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return {};
  EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  BIGNUM* n = nullptr;
  Bytes modulus;
  if (key != nullptr && EVP_PKEY_get_bn_param(key, "n", &n) == 1) {
    modulus.resize(BN_num_bytes(n));
    BN_bn2bin(n, modulus.data());
  }
  BN_free(n);
  EVP_PKEY_free(key);
  return modulus;
}

CK_ATTRIBUTE ulong_attribute(CK_ATTRIBUTE_TYPE type, const CK_ULONG& value) {
  return {type, const_cast<CK_ULONG*>(&value), sizeof value};
}
CK_ATTRIBUTE bool_attribute(CK_ATTRIBUTE_TYPE type, const CK_BBOOL& value) {
  return {type, const_cast<CK_BBOOL*>(&value), sizeof value};
}
CK_ATTRIBUTE bytes_attribute(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  return {type, const_cast<unsigned char*>(value.data()), value.size()};
}

class Token : public Module {
 protected:
  std::string image() const { return dir_ + "/softcert-card0.vcard"; }

  // The velkor tool, another process on the same card.
  int velkor(const std::string& arguments) {
    std::string toolbin = env("P11_TEST_TOOLBIN");
    std::string command = "LD_LIBRARY_PATH='" + toolbin + "' '" + toolbin + "/velkor' " +
                          arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  CK_SESSION_HANDLE logged_in_rw() {
    CK_SESSION_HANDLE h = open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(login(h, pin_), CKR_OK);
    return h;
  }

  Bytes sign_with(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key, const Bytes& data) {
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f_->C_SignInit(h, &mechanism, key), CKR_OK);
    Bytes signature(128);
    CK_ULONG length = signature.size();
    EXPECT_EQ(f_->C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), signature.data(),
                         &length),
              CKR_OK);
    signature.resize(length);
    return signature;
  }

  // The object of a class with a card key's CKA_ID.
  CK_OBJECT_HANDLE object_of_key(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, unsigned char key) {
    Bytes id = {key};
    std::vector<CK_OBJECT_HANDLE> found =
        find(h, {ulong_attribute(CKA_CLASS, cls), bytes_attribute(CKA_ID, id)});
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
  }

  CK_RV generate(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> public_template,
                 std::vector<CK_ATTRIBUTE> private_template, CK_OBJECT_HANDLE& pub,
                 CK_OBJECT_HANDLE& priv, CK_MECHANISM_TYPE type = CKM_RSA_PKCS_KEY_PAIR_GEN) {
    CK_MECHANISM mechanism = {type, nullptr, 0};
    return f_->C_GenerateKeyPair(h, &mechanism, public_template.data(), public_template.size(),
                                 private_template.data(), private_template.size(), &pub, &priv);
  }

  CK_RV create(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> attributes,
               CK_OBJECT_HANDLE& object) {
    return f_->C_CreateObject(h, attributes.data(), attributes.size(), &object);
  }

  // What pkcs11-tool --keypairgen --key-type rsa:1024 asks for.
  const CK_ULONG bits_ = 1024;
  const Bytes exponent_ = {0x01, 0x00, 0x01};
  std::vector<CK_ATTRIBUTE> public_template(const Bytes& id) {
    std::vector<CK_ATTRIBUTE> t = {
        bool_attribute(CKA_TOKEN, kTrue), bool_attribute(CKA_VERIFY, kTrue),
        bool_attribute(CKA_ENCRYPT, kTrue), ulong_attribute(CKA_MODULUS_BITS, bits_),
        bytes_attribute(CKA_PUBLIC_EXPONENT, exponent_)};
    if (!id.empty()) t.push_back(bytes_attribute(CKA_ID, id));
    return t;
  }
  std::vector<CK_ATTRIBUTE> private_template(const Bytes& id) {
    std::vector<CK_ATTRIBUTE> t = {
        bool_attribute(CKA_TOKEN, kTrue), bool_attribute(CKA_PRIVATE, kTrue),
        bool_attribute(CKA_SENSITIVE, kTrue), bool_attribute(CKA_SIGN, kTrue),
        bool_attribute(CKA_DECRYPT, kTrue)};
    if (!id.empty()) t.push_back(bytes_attribute(CKA_ID, id));
    return t;
  }

  const CK_ULONG certificate_class_ = CKO_CERTIFICATE;
  const CK_ULONG x509_ = CKC_X_509;
  std::vector<CK_ATTRIBUTE> certificate_template(const Bytes& der) {
    return {ulong_attribute(CKA_CLASS, certificate_class_),
            ulong_attribute(CKA_CERTIFICATE_TYPE, x509_), bool_attribute(CKA_TOKEN, kTrue),
            bytes_attribute(CKA_VALUE, der)};
  }
};

// A card re-keyed, given another certificate, or replaced by another card
// with the same ID while a process has it open: the old sessions end as on
// removal, and the next session sees the card as a fresh process would.
TEST_F(Token, AChangedCardIsAnotherCard) {
  const Bytes data = text("transfer 250 to account 7");
  const std::string new_key = dir_ + "/new-key.pem";
  enum Change { kNewKey, kNewCertificate, kNewKeyAndCertificate, kSameIdOtherCard };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {{"the key generated anew", kNewKey},
                        {"another certificate in file 4", kNewCertificate},
                        {"a new key and its certificate", kNewKeyAndCertificate},
                        {"another card with the same ID", kSameIdOtherCard}};
  const Bytes original = read_file(image());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(image(), original);
    CK_SESSION_HANDLE h = open();
    ASSERT_EQ(login(h, pin_), CKR_OK);
    CK_OBJECT_HANDLE cert = object_of_class(h, CKO_CERTIFICATE);
    CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
    ASSERT_NE(priv, CK_INVALID_HANDLE);
    EXPECT_TRUE(openssl_verifies(EVP_sha256(), data, sign_with(h, priv, data)));
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_OK);

    Bytes expected_certificate = certificate_;  // what a fresh process lists afterwards
    Bytes signing_modulus;                      // the card's key afterwards
    switch (c.change) {
      case kNewKey:
      case kNewKeyAndCertificate:
        ASSERT_EQ(velkor("keygen --port 40 --key 0 --pem '" + new_key + "'"), 0);
        signing_modulus = modulus_of_pem(new_key);
        ASSERT_EQ(signing_modulus.size(), 128u);
        if (c.change == kNewKeyAndCertificate) {
          expected_certificate = make_certificate(signing_modulus, "re-keyed card");
          write_file(dir_ + "/new.der", expected_certificate);
          ASSERT_EQ(velkor("cert-write --port 40 --file 4 --in '" + dir_ + "/new.der'"), 0);
        }
        break;
      case kNewCertificate:
        expected_certificate = read_file(env("P11_TEST_CERT_B"));
        write_file(dir_ + "/new.der", expected_certificate);
        ASSERT_EQ(velkor("cert-write --port 40 --file 4 --in '" + dir_ + "/new.der'"), 0);
        break;
      case kSameIdOtherCard:
        write_file(image(), read_file(env("P11_TEST_CARD_SAME_ID")));
        expected_certificate = read_file(env("P11_TEST_CERT_SAME_ID"));
        break;
    }

    unsigned char signature[128] = {};
    CK_ULONG length = sizeof signature;
    EXPECT_EQ(
        f_->C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), signature, &length),
        CKR_DEVICE_REMOVED);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f_->C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);

    CK_SESSION_HANDLE next = open();
    CK_ATTRIBUTE a = {CKA_CLASS, nullptr, 0};
    EXPECT_EQ(f_->C_GetAttributeValue(next, cert, &a, 1), CKR_OBJECT_HANDLE_INVALID);
    CK_OBJECT_HANDLE listed = object_of_class(next, CKO_CERTIFICATE);
    ASSERT_NE(listed, CK_INVALID_HANDLE);
    EXPECT_NE(listed, cert);
    EXPECT_EQ(attribute(next, listed, CKA_VALUE), expected_certificate);
    EXPECT_EQ(token_info().flags & CKF_USER_PIN_LOCKED, 0u);
    CK_SESSION_INFO state{};
    ASSERT_EQ(f_->C_GetSessionInfo(next, &state), CKR_OK);
    EXPECT_EQ(state.state, static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));  // log in afresh
    ASSERT_EQ(login(next, pin_), CKR_OK);
    Bytes made = sign_with(next, object_of_class(next, CKO_PRIVATE_KEY), data);
    if (c.change == kNewKey) {
      // The old certificate stays in the file; the card signs with its new key.
      EVP_PKEY* key = public_key_of(signing_modulus);
      Bytes for_key = make_certificate(key, "check");
      EVP_PKEY_free(key);
      EXPECT_TRUE(openssl_verifies(EVP_sha256(), data, made, nullptr, 0, &for_key));
    } else if (c.change != kNewCertificate) {
      EXPECT_TRUE(openssl_verifies(EVP_sha256(), data, made, nullptr, 0, &expected_certificate));
    }
    EXPECT_EQ(f_->C_CloseAllSessions(0), CKR_OK);
  }
}

// Nothing changed: the sessions and handles stay through many calls.
TEST_F(Token, AnUnchangedCardKeepsItsSessions) {
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  const Bytes data = text("the same card");
  for (int i = 0; i < 3; ++i) {
    CK_SESSION_HANDLE other = open();
    EXPECT_EQ(object_of_class(other, CKO_PRIVATE_KEY), priv);
    EXPECT_TRUE(openssl_verifies(EVP_sha256(), data, sign_with(h, priv, data)));
    EXPECT_EQ(f_->C_CloseSession(other), CKR_OK);
  }
}

struct DigestCase {
  CK_MECHANISM_TYPE mechanism;
  const EVP_MD* (*md)();
};

TEST_F(Token, DigestsAgreeWithOpenSsl) {
  const DigestCase cases[] = {{CKM_SHA_1, EVP_sha1},    {CKM_SHA224, EVP_sha224},
                              {CKM_SHA256, EVP_sha256}, {CKM_SHA384, EVP_sha384},
                              {CKM_SHA512, EVP_sha512}, {CKM_MD5, EVP_md5}};
  const Bytes inputs[] = {Bytes(), text("abc"), Bytes(1000, 0x61)};
  CK_SESSION_HANDLE h = open();  // a read-only session, not logged in
  for (const DigestCase& c : cases) {
    for (const Bytes& input : inputs) {
      SCOPED_TRACE(std::to_string(c.mechanism) + " of " + std::to_string(input.size()) + " bytes");
      unsigned char expected[EVP_MAX_MD_SIZE];
      unsigned int expected_length = 0;
      ASSERT_EQ(EVP_Digest(input.data(), input.size(), expected, &expected_length, c.md(), nullptr),
                1);
      Bytes want(expected, expected + expected_length);
      CK_MECHANISM mechanism = {c.mechanism, nullptr, 0};
      unsigned char* in = const_cast<unsigned char*>(input.data());

      // Single part, the length asked first.
      ASSERT_EQ(f_->C_DigestInit(h, &mechanism), CKR_OK);
      CK_ULONG length = 0;
      ASSERT_EQ(f_->C_Digest(h, in, input.size(), nullptr, &length), CKR_OK);
      EXPECT_EQ(length, want.size());
      Bytes got(length);
      ASSERT_EQ(f_->C_Digest(h, in, input.size(), got.data(), &length), CKR_OK);
      EXPECT_EQ(got, want);

      // Three parts.
      ASSERT_EQ(f_->C_DigestInit(h, &mechanism), CKR_OK);
      std::size_t third = input.size() / 3;
      ASSERT_EQ(f_->C_DigestUpdate(h, in, third), CKR_OK);
      ASSERT_EQ(f_->C_DigestUpdate(h, in + third, 0), CKR_OK);
      ASSERT_EQ(f_->C_DigestUpdate(h, in + third, input.size() - third), CKR_OK);
      Bytes parts(64);
      length = parts.size();
      ASSERT_EQ(f_->C_DigestFinal(h, parts.data(), &length), CKR_OK);
      parts.resize(length);
      EXPECT_EQ(parts, want);
    }
  }
}

// The codes of the digest functions, in the order the calls check them.
TEST_F(Token, DigestCallsAnswerTheStandardsCodes) {
  CK_SESSION_HANDLE h = open();
  unsigned char data[] = "abc";
  unsigned char out[64];
  CK_ULONG length = sizeof out;
  CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
  CK_MECHANISM not_a_digest = {CKM_RSA_PKCS, nullptr, 0};
  CK_MECHANISM with_parameter = {CKM_SHA256, data, 3};

  EXPECT_EQ(f_->C_Digest(h, data, 3, out, &length), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_DigestUpdate(h, data, 3), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_DigestFinal(h, out, &length), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_DigestInit(h, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_DigestInit(h, &not_a_digest), CKR_MECHANISM_INVALID);
  EXPECT_EQ(f_->C_DigestInit(h, &with_parameter), CKR_MECHANISM_PARAM_INVALID);
  EXPECT_EQ(f_->C_DigestInit(h + 1000, &sha256), CKR_SESSION_HANDLE_INVALID);

  ASSERT_EQ(f_->C_DigestInit(h, &sha256), CKR_OK);
  EXPECT_EQ(f_->C_DigestInit(h, &sha256), CKR_OPERATION_ACTIVE);
  // A short buffer leaves the operation for another try.
  length = 31;
  EXPECT_EQ(f_->C_Digest(h, data, 3, out, &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  length = sizeof out;
  ASSERT_EQ(f_->C_Digest(h, data, 3, out, &length), CKR_OK);
  unsigned char want[32];
  SHA256(data, 3, want);
  EXPECT_EQ(Bytes(out, out + 32), Bytes(want, want + 32));
  EXPECT_EQ(f_->C_Digest(h, data, 3, out, &length), CKR_OPERATION_NOT_INITIALIZED);

  // C_Digest does not end a multi-part operation; C_DigestFinal does.
  ASSERT_EQ(f_->C_DigestInit(h, &sha256), CKR_OK);
  ASSERT_EQ(f_->C_DigestUpdate(h, data, 3), CKR_OK);
  EXPECT_EQ(f_->C_Digest(h, data, 3, out, &length), CKR_OPERATION_ACTIVE);
  length = sizeof out;
  ASSERT_EQ(f_->C_DigestFinal(h, out, &length), CKR_OK);
  EXPECT_EQ(Bytes(out, out + 32), Bytes(want, want + 32));

  // A bad argument ends the operation.
  struct Ending {
    const char* name;
    CK_RV (*call)(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, unsigned char*);
  };
  const Ending endings[] = {
      {"C_Digest without a length",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, unsigned char* d) {
         return f->C_Digest(s, d, 3, d, nullptr);
       }},
      {"C_Digest of null data",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, unsigned char* d) {
         CK_ULONG n = 64;
         return f->C_Digest(s, nullptr, 3, d, &n);
       }},
      {"C_DigestUpdate of null data",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, unsigned char*) {
         return f->C_DigestUpdate(s, nullptr, 3);
       }},
      {"C_DigestFinal without a length",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, unsigned char* d) {
         return f->C_DigestFinal(s, d, nullptr);
       }},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(f_->C_DigestInit(h, &sha256), CKR_OK);
    unsigned char room[64];
    EXPECT_EQ(e.call(f_, h, room), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f_->C_DigestUpdate(h, data, 3), CKR_OPERATION_NOT_INITIALIZED);
  }

  // A digest under way dies with its session; the module after C_Finalize.
  ASSERT_EQ(f_->C_DigestInit(h, &sha256), CKR_OK);
  ASSERT_EQ(f_->C_CloseSession(h), CKR_OK);
  EXPECT_EQ(f_->C_DigestUpdate(h, data, 3), CKR_SESSION_HANDLE_INVALID);
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(f_->C_DigestInit(h, &sha256), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
}

TEST_F(Token, SeedRandomAndOfficerLogin) {
  CK_SESSION_HANDLE h = open();
  unsigned char seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(f_->C_SeedRandom(h, seed, sizeof seed), CKR_RANDOM_SEED_NOT_SUPPORTED);
  EXPECT_EQ(f_->C_SeedRandom(h, nullptr, sizeof seed), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_SeedRandom(h + 1000, seed, sizeof seed), CKR_SESSION_HANDLE_INVALID);
  // The officer while the user is logged in.
  ASSERT_EQ(login(h, pin_), CKR_OK);
  EXPECT_EQ(f_->C_Login(h, CKU_SO, pin_.data(), pin_.size()), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(f_->C_SeedRandom(h, seed, sizeof seed), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
}

// A key pair generated on card key 1, its certificate written, destroyed,
// and all of it seen by the next process.
TEST_F(Token, KeyPairGeneratedCertificateWrittenAndDestroyed) {
  CK_SESSION_HANDLE h = logged_in_rw();
  CK_OBJECT_HANDLE key0 = object_of_class(h, CKO_PRIVATE_KEY);
  CK_OBJECT_HANDLE pub = CK_INVALID_HANDLE, priv = CK_INVALID_HANDLE;
  const Bytes one = {1};
  ASSERT_EQ(generate(h, public_template(one), private_template(one), pub, priv), CKR_OK);
  EXPECT_EQ(attribute(h, pub, CKA_ID), one);
  EXPECT_EQ(attribute(h, priv, CKA_ID), one);
  EXPECT_EQ(attribute(h, pub, CKA_LABEL), text("key-1"));
  Bytes modulus = attribute(h, pub, CKA_MODULUS);
  ASSERT_EQ(modulus.size(), 128u);
  EXPECT_EQ(attribute(h, pub, CKA_PUBLIC_EXPONENT), exponent_);
  EXPECT_EQ(attribute(h, priv, CKA_MODULUS), modulus);
  EXPECT_NE(modulus, attribute(h, object_of_key(h, CKO_PUBLIC_KEY, 0), CKA_MODULUS));
  EXPECT_EQ(object_of_key(h, CKO_CERTIFICATE, 1), CK_INVALID_HANDLE);  // none yet
  CK_ULONG size = 0;
  EXPECT_EQ(f_->C_GetObjectSize(h, pub, &size), CKR_OK);
  EXPECT_EQ(size, 162u);  // its SubjectPublicKeyInfo
  EXPECT_EQ(f_->C_GetObjectSize(h, priv, &size), CKR_OK);
  EXPECT_EQ(size, CK_UNAVAILABLE_INFORMATION);

  // The new key signs, the old one still does: the module's own change
  // keeps the sessions and handles.
  const Bytes data = text("signed by key 1");
  Bytes certificate = make_certificate(modulus, "key one");
  EXPECT_TRUE(
      openssl_verifies(EVP_sha256(), data, sign_with(h, priv, data), nullptr, 0, &certificate));
  EXPECT_TRUE(openssl_verifies(EVP_sha256(), data, sign_with(h, key0, data)));

  // The certificate goes into key 1's file, found by its key.
  CK_OBJECT_HANDLE cert = CK_INVALID_HANDLE;
  ASSERT_EQ(create(h, certificate_template(certificate), cert), CKR_OK);
  EXPECT_EQ(attribute(h, cert, CKA_VALUE), certificate);
  EXPECT_EQ(attribute(h, cert, CKA_ID), one);
  EXPECT_EQ(object_of_key(h, CKO_CERTIFICATE, 1), cert);
  EXPECT_EQ(f_->C_GetObjectSize(h, cert, &size), CKR_OK);
  EXPECT_EQ(size, certificate.size());

  // The next process sees both key pairs.
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
  h = logged_in_rw();
  EXPECT_EQ(find(h).size(), 6u);
  cert = object_of_key(h, CKO_CERTIFICATE, 1);
  ASSERT_NE(cert, CK_INVALID_HANDLE);
  EXPECT_EQ(attribute(h, cert, CKA_VALUE), certificate);
  priv = object_of_key(h, CKO_PRIVATE_KEY, 1);
  EXPECT_TRUE(
      openssl_verifies(EVP_sha256(), data, sign_with(h, priv, data), nullptr, 0, &certificate));

  // Destroyed, the certificate leaves its key; keys are not destroyed.
  EXPECT_EQ(f_->C_DestroyObject(h, priv), CKR_ACTION_PROHIBITED);
  EXPECT_EQ(f_->C_DestroyObject(h, object_of_key(h, CKO_PUBLIC_KEY, 1)), CKR_ACTION_PROHIBITED);
  ASSERT_EQ(f_->C_DestroyObject(h, cert), CKR_OK);
  EXPECT_EQ(f_->C_DestroyObject(h, cert), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(object_of_key(h, CKO_CERTIFICATE, 1), CK_INVALID_HANDLE);
  EXPECT_EQ(attribute(h, object_of_key(h, CKO_PUBLIC_KEY, 1), CKA_MODULUS), modulus);
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
  h = open();
  EXPECT_EQ(object_of_key(h, CKO_CERTIFICATE, 1), CK_INVALID_HANDLE);
  EXPECT_EQ(attribute(h, object_of_key(h, CKO_PUBLIC_KEY, 1), CKA_MODULUS), modulus);
  EXPECT_NE(object_of_key(h, CKO_CERTIFICATE, 0), CK_INVALID_HANDLE);
}

// Without a key number the first free key pair is taken; a card whose key
// pairs are all in use has no room, and is left as it was.
TEST_F(Token, KeyGenerationFillsTheFreePairsThenHasNoRoom) {
  CK_SESSION_HANDLE h = logged_in_rw();
  for (unsigned char expected : {1, 2}) {
    CK_OBJECT_HANDLE pub = CK_INVALID_HANDLE, priv = CK_INVALID_HANDLE;
    ASSERT_EQ(generate(h, public_template({}), private_template({}), pub, priv), CKR_OK);
    EXPECT_EQ(attribute(h, pub, CKA_ID), Bytes{expected});
  }
  const Bytes before = read_file(image());
  CK_OBJECT_HANDLE pub = 77, priv = 77;
  EXPECT_EQ(generate(h, public_template({}), private_template({}), pub, priv), CKR_DEVICE_MEMORY);
  EXPECT_EQ(pub, 77u);
  EXPECT_EQ(read_file(image()), before);
}

// Every refused key generation leaves the card image as it was.
TEST_F(Token, KeyGenerationTemplatesAreChecked) {
  const Bytes one = {1}, two = {2}, seven = {7}, long_id = {0, 1};
  const CK_ULONG bits_2048 = 2048, public_class = CKO_PUBLIC_KEY, private_class = CKO_PRIVATE_KEY,
                 ec = CKK_EC;
  const Bytes three = {0x03};
  const CK_BBOOL not_a_bool = 2;
  struct Case {
    const char* name;
    std::vector<CK_ATTRIBUTE> extra_public;
    std::vector<CK_ATTRIBUTE> extra_private;
    CK_RV expected;
    bool drop_bits = false;
  };
  const std::vector<Case> cases = {
      {"2048 bits",
       {ulong_attribute(CKA_MODULUS_BITS, bits_2048)},
       {},
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"no modulus size", {}, {}, CKR_TEMPLATE_INCOMPLETE, true},
      {"exponent 3",
       {bytes_attribute(CKA_PUBLIC_EXPONENT, three)},
       {},
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"a private class for the public key",
       {ulong_attribute(CKA_CLASS, private_class)},
       {},
       CKR_TEMPLATE_INCONSISTENT},
      {"a public class for the private key",
       {},
       {ulong_attribute(CKA_CLASS, public_class)},
       CKR_TEMPLATE_INCONSISTENT},
      {"an EC key type", {ulong_attribute(CKA_KEY_TYPE, ec)}, {}, CKR_TEMPLATE_INCONSISTENT},
      {"key number 7", {bytes_attribute(CKA_ID, seven)}, {}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"a two-byte ID", {bytes_attribute(CKA_ID, long_id)}, {}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"two key numbers",
       {bytes_attribute(CKA_ID, one)},
       {bytes_attribute(CKA_ID, two)},
       CKR_TEMPLATE_INCONSISTENT},
      {"a key that is not sensitive",
       {},
       {bool_attribute(CKA_SENSITIVE, kFalse)},
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"an extractable key",
       {},
       {bool_attribute(CKA_EXTRACTABLE, kTrue)},
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"a session key", {}, {bool_attribute(CKA_TOKEN, kFalse)}, CKR_TEMPLATE_INCONSISTENT},
      {"an attribute a key pair does not have",
       {},
       {ulong_attribute(CKA_VALUE_LEN, bits_2048)},
       CKR_ATTRIBUTE_TYPE_INVALID},
      {"a boolean that is neither",
       {bool_attribute(CKA_VERIFY, not_a_bool)},
       {},
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"a boolean of the wrong size",
       {{CKA_VERIFY, const_cast<CK_ULONG*>(&bits_), sizeof bits_}},
       {},
       CKR_ATTRIBUTE_VALUE_INVALID},
  };
  CK_SESSION_HANDLE h = logged_in_rw();
  const Bytes before = read_file(image());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CK_ATTRIBUTE> pub_t = public_template({});
    if (c.drop_bits) pub_t.erase(pub_t.begin() + 3);
    // A repeated attribute is refused, so the case's own replaces the usual.
    for (const CK_ATTRIBUTE& a : c.extra_public) {
      pub_t.erase(std::remove_if(pub_t.begin(), pub_t.end(),
                                 [&](const CK_ATTRIBUTE& b) { return b.type == a.type; }),
                  pub_t.end());
      pub_t.push_back(a);
    }
    std::vector<CK_ATTRIBUTE> priv_t = private_template({});
    for (const CK_ATTRIBUTE& a : c.extra_private) {
      priv_t.erase(std::remove_if(priv_t.begin(), priv_t.end(),
                                  [&](const CK_ATTRIBUTE& b) { return b.type == a.type; }),
                   priv_t.end());
      priv_t.push_back(a);
    }
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    EXPECT_EQ(generate(h, pub_t, priv_t, pub, priv), c.expected);
  }
  // Repeated attribute, mechanism, session and login.
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  std::vector<CK_ATTRIBUTE> twice = public_template({});
  twice.push_back(bool_attribute(CKA_TOKEN, kTrue));
  EXPECT_EQ(generate(h, twice, private_template({}), pub, priv), CKR_TEMPLATE_INCONSISTENT);
  EXPECT_EQ(
      generate(h, public_template({}), private_template({}), pub, priv, CKM_RSA_X9_31_KEY_PAIR_GEN),
      CKR_MECHANISM_INVALID);
  EXPECT_EQ(f_->C_GenerateKeyPair(h, nullptr, nullptr, 0, nullptr, 0, &pub, &priv),
            CKR_ARGUMENTS_BAD);
  CK_SESSION_HANDLE ro = open();
  EXPECT_EQ(generate(ro, public_template({}), private_template({}), pub, priv),
            CKR_SESSION_READ_ONLY);
  ASSERT_EQ(f_->C_Logout(h), CKR_OK);
  EXPECT_EQ(generate(h, public_template({}), private_template({}), pub, priv),
            CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(read_file(image()), before);
}

// Every refused certificate leaves the card image as it was.
TEST_F(Token, CertificateTemplatesAreChecked) {
  const Bytes zero = {0}, nine = {9};
  const Bytes other = read_file(env("P11_TEST_CERT_B"));  // a certificate of no key of this card
  const Bytes not_a_certificate = text("-----BEGIN CERTIFICATE-----");
  const Bytes too_long(1100, 0x30);
  const Bytes wrong_subject = text("0\x0b");
  const CK_ULONG data_class = CKO_DATA, attribute_cert = CKC_X_509_ATTR_CERT;
  struct Case {
    const char* name;
    std::vector<CK_ATTRIBUTE> attributes;
    CK_RV expected;
  };
  auto with = [&](const Bytes& der, std::vector<CK_ATTRIBUTE> extra) {
    std::vector<CK_ATTRIBUTE> t = certificate_template(der);
    for (const CK_ATTRIBUTE& a : extra) {
      t.erase(std::remove_if(t.begin(), t.end(),
                             [&](const CK_ATTRIBUTE& b) { return b.type == a.type; }),
              t.end());
      t.push_back(a);
    }
    return t;
  };
  std::vector<CK_ATTRIBUTE> no_class = certificate_template(certificate_);
  no_class.erase(no_class.begin());
  std::vector<CK_ATTRIBUTE> no_value = certificate_template(certificate_);
  no_value.pop_back();
  const std::vector<Case> cases = {
      {"a data object", with(certificate_, {ulong_attribute(CKA_CLASS, data_class)}),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"no class", no_class, CKR_TEMPLATE_INCOMPLETE},
      {"no value", no_value, CKR_TEMPLATE_INCOMPLETE},
      {"an attribute certificate",
       with(certificate_, {ulong_attribute(CKA_CERTIFICATE_TYPE, attribute_cert)}),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"bytes that are no certificate", with(not_a_certificate, {}), CKR_ATTRIBUTE_VALUE_INVALID},
      {"a certificate longer than a card file holds", with(too_long, {}), CKR_DEVICE_MEMORY},
      {"a certificate of no key of the card", with(other, {}), CKR_TEMPLATE_INCONSISTENT},
      {"key 0 named for another key's certificate", with(other, {bytes_attribute(CKA_ID, zero)}),
       CKR_TEMPLATE_INCONSISTENT},
      {"a key number the card does not have", with(certificate_, {bytes_attribute(CKA_ID, nine)}),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"a subject that is not the certificate's",
       with(certificate_, {bytes_attribute(CKA_SUBJECT, wrong_subject)}),
       CKR_TEMPLATE_INCONSISTENT},
      {"a session object", with(certificate_, {bool_attribute(CKA_TOKEN, kFalse)}),
       CKR_TEMPLATE_INCONSISTENT},
      {"a private certificate", with(certificate_, {bool_attribute(CKA_PRIVATE, kTrue)}),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"an unknown attribute", with(certificate_, {ulong_attribute(CKA_MODULUS_BITS, bits_)}),
       CKR_ATTRIBUTE_TYPE_INVALID},
  };
  CK_SESSION_HANDLE h = logged_in_rw();
  const Bytes before = read_file(image());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CK_OBJECT_HANDLE object = 55;
    EXPECT_EQ(create(h, c.attributes, object), c.expected);
    EXPECT_EQ(object, 55u);
  }
  CK_OBJECT_HANDLE object = 0;
  EXPECT_EQ(f_->C_CreateObject(h, nullptr, 1, &object), CKR_ARGUMENTS_BAD);
  CK_SESSION_HANDLE ro = open();
  EXPECT_EQ(create(ro, certificate_template(certificate_), object), CKR_SESSION_READ_ONLY);
  ASSERT_EQ(f_->C_Logout(h), CKR_OK);
  EXPECT_EQ(create(h, certificate_template(certificate_), object), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(f_->C_DestroyObject(h, object_of_class(h, CKO_CERTIFICATE)), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(read_file(image()), before);

  // The card's own certificate written again, named by its key: the same.
  ASSERT_EQ(login(h, pin_), CKR_OK);
  ASSERT_EQ(create(h, with(certificate_, {bytes_attribute(CKA_ID, zero)}), object), CKR_OK);
  EXPECT_EQ(object, object_of_class(h, CKO_CERTIFICATE));
  EXPECT_EQ(attribute(h, object, CKA_VALUE), certificate_);
}

// The object calls that change nothing, object by object.
TEST_F(Token, ObjectSizesAndUnchangeableObjects) {
  CK_SESSION_HANDLE h = logged_in_rw();
  struct Case {
    CK_OBJECT_CLASS cls;
    CK_ULONG size;
  };
  const Case cases[] = {{CKO_CERTIFICATE, certificate_.size()},
                        {CKO_PUBLIC_KEY, 162},
                        {CKO_PRIVATE_KEY, CK_UNAVAILABLE_INFORMATION}};
  const Bytes label = text("renamed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    CK_OBJECT_HANDLE o = object_of_class(h, c.cls);
    CK_ULONG size = 0;
    EXPECT_EQ(f_->C_GetObjectSize(h, o, &size), CKR_OK);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(f_->C_GetObjectSize(h, o, nullptr), CKR_ARGUMENTS_BAD);
    CK_ATTRIBUTE rename = bytes_attribute(CKA_LABEL, label);
    EXPECT_EQ(f_->C_SetAttributeValue(h, o, &rename, 1), CKR_ACTION_PROHIBITED);
    CK_OBJECT_HANDLE copy = 0;
    EXPECT_EQ(f_->C_CopyObject(h, o, &rename, 1, &copy), CKR_ACTION_PROHIBITED);
    Bytes destroyable = attribute(h, o, CKA_DESTROYABLE);
    EXPECT_EQ(destroyable, Bytes{static_cast<unsigned char>(c.cls == CKO_CERTIFICATE)});
  }
  CK_ULONG size = 0;
  CK_OBJECT_HANDLE nothing = object_of_class(h, CKO_CERTIFICATE) + 1000;
  EXPECT_EQ(f_->C_GetObjectSize(h, nothing, &size), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(f_->C_DestroyObject(h, nothing), CKR_OBJECT_HANDLE_INVALID);
  CK_ATTRIBUTE a = {CKA_LABEL, nullptr, 0};
  EXPECT_EQ(f_->C_SetAttributeValue(h, nothing, &a, 1), CKR_OBJECT_HANDLE_INVALID);
}

// Every function on a session checks the module, then the session, before
// it looks at its arguments or operation: here all of them with null
// arguments, on a session that was closed and then after C_Finalize.
TEST_F(Token, EverySessionFunctionChecksTheModuleThenTheSession) {
  using Call = CK_RV (*)(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE);
  struct Case {
    const char* name;
    Call call;
  };
  const Case cases[] = {
      {"C_GetSessionInfo",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_GetSessionInfo(s, nullptr); }},
      {"C_Login", [](CK_FUNCTION_LIST_PTR f,
                     CK_SESSION_HANDLE s) { return f->C_Login(s, CKU_USER, nullptr, 6); }},
      {"C_Logout", [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_Logout(s); }},
      {"C_SetPIN", [](CK_FUNCTION_LIST_PTR f,
                      CK_SESSION_HANDLE s) { return f->C_SetPIN(s, nullptr, 6, nullptr, 6); }},
      {"C_CreateObject",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_CreateObject(s, nullptr, 1, nullptr);
       }},
      {"C_CopyObject",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_CopyObject(s, 1, nullptr, 1, nullptr);
       }},
      {"C_DestroyObject",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_DestroyObject(s, 1); }},
      {"C_GetObjectSize", [](CK_FUNCTION_LIST_PTR f,
                             CK_SESSION_HANDLE s) { return f->C_GetObjectSize(s, 1, nullptr); }},
      {"C_GetAttributeValue",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_GetAttributeValue(s, 1, nullptr, 1);
       }},
      {"C_SetAttributeValue",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_SetAttributeValue(s, 1, nullptr, 1);
       }},
      {"C_FindObjectsInit",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_FindObjectsInit(s, nullptr, 1);
       }},
      {"C_FindObjects",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_FindObjects(s, nullptr, 1, nullptr);
       }},
      {"C_DigestInit",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_DigestInit(s, nullptr); }},
      {"C_Digest",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_Digest(s, nullptr, 1, nullptr, nullptr);
       }},
      {"C_DigestUpdate", [](CK_FUNCTION_LIST_PTR f,
                            CK_SESSION_HANDLE s) { return f->C_DigestUpdate(s, nullptr, 1); }},
      {"C_DigestFinal", [](CK_FUNCTION_LIST_PTR f,
                           CK_SESSION_HANDLE s) { return f->C_DigestFinal(s, nullptr, nullptr); }},
      {"C_SignInit",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_SignInit(s, nullptr, 1); }},
      {"C_VerifyInit",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_VerifyInit(s, nullptr, 1); }},
      {"C_Verify", [](CK_FUNCTION_LIST_PTR f,
                      CK_SESSION_HANDLE s) { return f->C_Verify(s, nullptr, 1, nullptr, 128); }},
      {"C_GenerateKeyPair",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
         return f->C_GenerateKeyPair(s, nullptr, nullptr, 1, nullptr, 1, nullptr, nullptr);
       }},
      {"C_SeedRandom",
       [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_SeedRandom(s, nullptr, 1); }},
      {"C_GenerateRandom", [](CK_FUNCTION_LIST_PTR f,
                              CK_SESSION_HANDLE s) { return f->C_GenerateRandom(s, nullptr, 1); }},
  };
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(f_->C_CloseSession(h), CKR_OK);
  for (const Case& c : cases) EXPECT_EQ(c.call(f_, h), CKR_SESSION_HANDLE_INVALID) << c.name;
  h = open();
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  for (const Case& c : cases) EXPECT_EQ(c.call(f_, h), CKR_CRYPTOKI_NOT_INITIALIZED) << c.name;
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
}

}  // namespace
