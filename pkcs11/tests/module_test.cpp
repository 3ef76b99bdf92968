// The module as its clients see it: loaded with dlopen, reached through
// C_GetFunctionList, on a virtual card issued for the run. What the module
// reports about the certificate and every signature it makes are checked
// with OpenSSL, which owes nothing to the module.
#include "pkcs11/tests/module_fixture.h"

namespace {

// The two-call convention: a null list asks only for the count, and a list that is too short
// returns CKR_BUFFER_TOO_SMALL with the count it needs. The fixture has already initialised the
// module, so the calls start at once. Slots are numbered from 0 in the order of the ports: slot 0
// is port 40 and slot 1 is port 41.
TEST_F(Module, SlotsTokensAndTheTwoCallLengthConvention) {
  CK_ULONG count = 0;
  ASSERT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  ASSERT_EQ(count, 1u);  // port 41 has no card
  // 99 is no slot of this module, so an entry the module did not write can't be mistaken for slot
  // 0.
  CK_SLOT_ID slots[2] = {99, 99};
  count = 0;
  EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, slots, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  // count still holds the 2 left by the refused call and serves here as the room in the list. The
  // call then lowers it to 1, the number of slots with a token.
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(slots[0], 0u);

  CK_SLOT_INFO slot{};
  ASSERT_EQ(f_->C_GetSlotInfo(0, &slot), CKR_OK);
  EXPECT_EQ(field(slot.slotDescription, 15), "VELKOR4 port 40");
  EXPECT_TRUE(slot.flags & CKF_TOKEN_PRESENT);
  ASSERT_EQ(f_->C_GetSlotInfo(1, &slot), CKR_OK);
  EXPECT_FALSE(slot.flags & CKF_TOKEN_PRESENT);

  CK_TOKEN_INFO token{};
  ASSERT_EQ(f_->C_GetTokenInfo(0, &token), CKR_OK);
  // Token text fields are padded with blanks and have no terminating null. The label takes 32
  // characters, so the 16 of the name are followed by 16 spaces, while the serial number's 16 are
  // filled exactly.
  EXPECT_EQ(field(token.label, 32), "PKCS-11-CARD-001" + std::string(16, ' '));
  EXPECT_EQ(field(token.serialNumber, 16), "PKCS-11-CARD-001");
  EXPECT_EQ(field(token.manufacturerID, 7), "VELKOR4");
  EXPECT_EQ(token.ulMinPinLen, 6u);
  EXPECT_EQ(token.ulMaxPinLen, 6u);
  EXPECT_TRUE(token.flags & CKF_LOGIN_REQUIRED);
  EXPECT_TRUE(token.flags & CKF_TOKEN_INITIALIZED);
  // Slot 1 exists but holds no card, slot 2 does not exist at all, and the two cases must give
  // different codes.
  EXPECT_EQ(f_->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(f_->C_GetTokenInfo(2, &token), CKR_SLOT_ID_INVALID);

  const std::vector<CK_MECHANISM_TYPE> offered = {
      CKM_RSA_PKCS,          CKM_SHA256_RSA_PKCS,     CKM_SHA1_RSA_PKCS,       CKM_RSA_X_509,
      CKM_SHA224_RSA_PKCS,   CKM_SHA384_RSA_PKCS,     CKM_SHA512_RSA_PKCS,     CKM_RSA_PKCS_PSS,
      CKM_SHA1_RSA_PKCS_PSS, CKM_SHA224_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS,
      CKM_SHA512_RSA_PKCS_PSS};
  // Then the key pair generation and the digests.
  const std::vector<CK_MECHANISM_TYPE> digests = {CKM_SHA_1,  CKM_SHA224, CKM_SHA256,
                                                  CKM_SHA384, CKM_SHA512, CKM_MD5};
  // The expected list is built in the module's order: 13 signing mechanisms, the key pair
  // generation, then 6 digests, 20 in all. The comparison below covers the order too, and
  // ObjectsCarryTheCertificateAsOpenSslReadsIt cuts the list at the generation entry, so a new
  // signing mechanism belongs before it.
  std::vector<CK_MECHANISM_TYPE> listed = offered;
  listed.push_back(CKM_RSA_PKCS_KEY_PAIR_GEN);
  listed.insert(listed.end(), digests.begin(), digests.end());
  std::vector<CK_MECHANISM_TYPE> mechanisms(listed.size());
  // Room for one entry is claimed although the vector has 20, which forces the short-buffer
  // answer. The count written back is then used unchanged as the size for the second call.
  count = 1;
  EXPECT_EQ(f_->C_GetMechanismList(0, mechanisms.data(), &count), CKR_BUFFER_TOO_SMALL);
  ASSERT_EQ(count, listed.size());
  ASSERT_EQ(f_->C_GetMechanismList(0, mechanisms.data(), &count), CKR_OK);
  EXPECT_EQ(mechanisms, listed);
  for (CK_MECHANISM_TYPE type : offered) {
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(f_->C_GetMechanismInfo(0, type, &info), CKR_OK) << type;
    EXPECT_EQ(info.ulMinKeySize, 1024u);
    EXPECT_EQ(info.ulMaxKeySize, 1024u);
    EXPECT_TRUE(info.flags & CKF_SIGN);
    EXPECT_TRUE(info.flags & CKF_VERIFY);
    EXPECT_FALSE(info.flags & CKF_DIGEST);
  }
  for (CK_MECHANISM_TYPE type : digests) {
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(f_->C_GetMechanismInfo(0, type, &info), CKR_OK) << type;
    // Equality, not a bit test: a digest may carry no other flag, so one marked for signing as
    // well would fail here.
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_DIGEST));
  }
  CK_MECHANISM_INFO generation{};
  ASSERT_EQ(f_->C_GetMechanismInfo(0, CKM_RSA_PKCS_KEY_PAIR_GEN, &generation), CKR_OK);
  EXPECT_EQ(generation.ulMinKeySize, 1024u);
  EXPECT_EQ(generation.ulMaxKeySize, 1024u);
  EXPECT_TRUE(generation.flags & CKF_GENERATE_KEY_PAIR);
  EXPECT_FALSE(generation.flags & CKF_SIGN);
  CK_MECHANISM_INFO info{};
  // MD5 is offered as a digest but not as the hash of a signature, so the lookup of the combined
  // mechanism has to fail.
  EXPECT_EQ(f_->C_GetMechanismInfo(0, CKM_MD5_RSA_PKCS, &info), CKR_MECHANISM_INVALID);

  CK_INFO module_info{};
  ASSERT_EQ(f_->C_GetInfo(&module_info), CKR_OK);
  EXPECT_EQ(module_info.cryptokiVersion.major, 2);
  EXPECT_EQ(module_info.cryptokiVersion.minor, 40);
}

// The expected values are taken from the certificate by OpenSSL and compared byte for byte with
// the attributes of the three objects. Later parts check how the objects are tied together by
// CKA_ID, what the private key refuses to reveal, and how a search template selects.
TEST_F(Module, ObjectsCarryTheCertificateAsOpenSslReadsIt) {
  CK_SESSION_HANDLE h = open();
  EXPECT_EQ(find(h).size(), 2u);  // certificate and public key; the private key after login
  // Before the login the private key must be not just unusable but absent from a search.
  EXPECT_EQ(object_of_class(h, CKO_PRIVATE_KEY), CK_INVALID_HANDLE);
  ASSERT_EQ(login(h, pin_), CKR_OK);
  EXPECT_EQ(find(h).size(), 3u);
  CK_OBJECT_HANDLE cert = object_of_class(h, CKO_CERTIFICATE);
  CK_OBJECT_HANDLE pub = object_of_class(h, CKO_PUBLIC_KEY);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  ASSERT_NE(cert, CK_INVALID_HANDLE);
  ASSERT_NE(pub, CK_INVALID_HANDLE);
  ASSERT_NE(priv, CK_INVALID_HANDLE);

  // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy and
  // certificate_ itself is left alone.
  const unsigned char* p = certificate_.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificate_.size()));
  ASSERT_NE(x, nullptr);
  // With a null output pointer the i2d functions allocate the buffer themselves, and OPENSSL_free
  // has to release it. A negative result means the encoding failed and gives an empty Bytes, which
  // then fails the comparison with the attribute.
  auto der = [](auto* item, auto encode) {
    unsigned char* out = nullptr;
    int n = encode(item, &out);
    Bytes bytes(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return bytes;
  };
  Bytes subject = der(X509_get_subject_name(x), i2d_X509_NAME);
  Bytes issuer = der(X509_get_issuer_name(x), i2d_X509_NAME);
  // The serial number is compared as a complete DER INTEGER, with its tag and length bytes, not as
  // the bare number.
  Bytes serial = der(X509_get_serialNumber(x), i2d_ASN1_INTEGER);
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  // The key is only borrowed: it belongs to x and must not be freed here, and it is valid only
  // until X509_free.
  EVP_PKEY* key = X509_get0_pubkey(x);
  ASSERT_NE(key, nullptr);
  BIGNUM* nn = nullptr;
  BIGNUM* ee = nullptr;
  // Because nn and ee start as null, OpenSSL allocates the numbers and this test has to free them.
  // The const pointers n and e are just views of the same two objects.
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, "n", &nn), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, "e", &ee), 1);
  n = nn;
  e = ee;
  // BN_num_bytes gives the shortest big-endian length, so the expected attributes have no leading
  // zero byte. A 1024-bit modulus takes exactly 128 bytes.
  Bytes modulus(BN_num_bytes(n)), exponent(BN_num_bytes(e));
  BN_bn2bin(n, modulus.data());
  BN_bn2bin(e, exponent.data());
  BN_free(nn);
  BN_free(ee);
  X509_free(x);

  EXPECT_EQ(attribute(h, cert, CKA_VALUE), certificate_);
  EXPECT_EQ(attribute(h, cert, CKA_SUBJECT), subject);
  EXPECT_EQ(attribute(h, cert, CKA_ISSUER), issuer);
  EXPECT_EQ(attribute(h, cert, CKA_SERIAL_NUMBER), serial);
  CK_ULONG ul = 0;
  Bytes v = attribute(h, cert, CKA_CERTIFICATE_TYPE);
  // The size is asserted before the copy, because memcpy would read past the end of a shorter
  // value.
  ASSERT_EQ(v.size(), sizeof ul);
  std::memcpy(&ul, v.data(), sizeof ul);
  EXPECT_EQ(ul, CKC_X_509);
  // The public and private key objects must agree with the certificate on everything public:
  // modulus, exponent, size, type and subject.
  for (CK_OBJECT_HANDLE k : {pub, priv}) {
    EXPECT_EQ(attribute(h, k, CKA_MODULUS), modulus);
    EXPECT_EQ(attribute(h, k, CKA_PUBLIC_EXPONENT), exponent);
    v = attribute(h, k, CKA_MODULUS_BITS);
    ASSERT_EQ(v.size(), sizeof ul);
    std::memcpy(&ul, v.data(), sizeof ul);
    EXPECT_EQ(ul, 1024u);
    v = attribute(h, k, CKA_KEY_TYPE);
    std::memcpy(&ul, v.data(), sizeof ul);
    EXPECT_EQ(ul, CKK_RSA);
    EXPECT_EQ(attribute(h, k, CKA_SUBJECT), subject);
  }
  // CKA_ID is the card key's number, the label "key-" and the number.
  Bytes id = attribute(h, cert, CKA_ID);
  // One byte of value 0, not an empty value. Key number 0 therefore gives the ID 00 and the label
  // "key-0".
  EXPECT_EQ(id, Bytes{0});
  for (CK_OBJECT_HANDLE k : {cert, pub, priv}) EXPECT_EQ(attribute(h, k, CKA_LABEL), text("key-0"));
  EXPECT_EQ(attribute(h, pub, CKA_ID), id);
  EXPECT_EQ(attribute(h, priv, CKA_ID), id);

  // A CK_BBOOL attribute is a single byte, so the expected values are vectors of one element.
  const Bytes yes = {CK_TRUE}, no = {CK_FALSE};
  EXPECT_EQ(attribute(h, priv, CKA_SIGN), yes);
  EXPECT_EQ(attribute(h, priv, CKA_SENSITIVE), yes);
  EXPECT_EQ(attribute(h, priv, CKA_EXTRACTABLE), no);
  EXPECT_EQ(attribute(h, priv, CKA_PRIVATE), yes);
  EXPECT_EQ(attribute(h, pub, CKA_VERIFY), yes);
  EXPECT_EQ(attribute(h, pub, CKA_SIGN), no);
  // The key allows every signing mechanism of the list, the ones before
  // the key pair generation.
  CK_ULONG listed = 0;
  ASSERT_EQ(f_->C_GetMechanismList(0, nullptr, &listed), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> list(listed);
  ASSERT_EQ(f_->C_GetMechanismList(0, list.data(), &listed), CKR_OK);
  list.resize(listed);
  auto generation = std::find(list.begin(), list.end(), CKM_RSA_PKCS_KEY_PAIR_GEN);
  ASSERT_NE(generation, list.end());
  // Everything from the key pair generation onwards is dropped, which leaves the 13 signing
  // mechanisms of the 20 listed. The attribute is an array of CK_MECHANISM_TYPE, so with 8-byte
  // values it holds 104 bytes, and the memcmp also fixes their order.
  list.erase(generation, list.end());
  for (CK_OBJECT_HANDLE k : {pub, priv}) {
    Bytes allowed = attribute(h, k, CKA_ALLOWED_MECHANISMS);
    ASSERT_EQ(allowed.size(), list.size() * sizeof(CK_MECHANISM_TYPE));
    EXPECT_EQ(std::memcmp(allowed.data(), list.data(), allowed.size()), 0);
  }

  // The private exponent never leaves the card; unknown attributes are
  // refused one by one while the rest of the template is still filled.
  unsigned char room[256];
  // The refused attribute stands first on purpose: if the module stopped at the first refusal,
  // CKA_SIGN behind it would not be answered. The call as a whole still reports the refusal.
  CK_ATTRIBUTE two[2] = {{CKA_PRIVATE_EXPONENT, room, sizeof room}, {CKA_SIGN, room, 1}};
  EXPECT_EQ(f_->C_GetAttributeValue(h, priv, two, 2), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(two[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(two[1].ulValueLen, 1u);
  // CKA_VALUE_LEN is an attribute of secret keys, so an RSA public key does not have it.
  CK_ATTRIBUTE unknown = {CKA_VALUE_LEN, room, sizeof room};
  EXPECT_EQ(f_->C_GetAttributeValue(h, pub, &unknown, 1), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(unknown.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  // A short attribute buffer is reported differently from a short list: the length becomes
  // CK_UNAVAILABLE_INFORMATION, not the size needed. A client learns the size by asking with a
  // null pointer instead.
  CK_ATTRIBUTE small = {CKA_VALUE, room, 10};
  EXPECT_EQ(f_->C_GetAttributeValue(h, cert, &small, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.ulValueLen, CK_UNAVAILABLE_INFORMATION);

  // Templates: by ID, and one that matches nothing.
  CK_ATTRIBUTE by_id = {CKA_ID, id.data(), id.size()};
  // The certificate and both keys share one CKA_ID, which is how a client gets from a certificate
  // to its private key. All three are found because the login is still in force.
  EXPECT_EQ(find(h, {by_id}).size(), 3u);
  Bytes other_id = id;
  // Flipping the lowest bit turns the ID 00 into 01, the same length but the number of a key the
  // card does not show.
  other_id[0] ^= 1;
  CK_ATTRIBUTE wrong_id = {CKA_ID, other_id.data(), other_id.size()};
  EXPECT_TRUE(find(h, {wrong_id}).empty());
}

// One row for each mechanism without parameters. Where md is set, the module hashes the data
// itself and OpenSSL verifies with the same hash; where it is null, the mechanism signs the
// caller's bytes as they are.
struct SignCase {
  CK_MECHANISM_TYPE mechanism;
  const EVP_MD* (*md)();  // null: checked by recovering the block
  // Used only when md is null; the rows with a hash leave it at 0.
  int padding;
};

// Each mechanism is checked three ways: by OpenSSL with the certificate's key, by the module's own
// verification, and by that verification again on a damaged signature, which must fail. The end of
// the test signs in parts and walks through the buffer rules of C_SignFinal.
TEST_F(Module, EverySignatureIsVerifiedByOpenSsl) {
  const SignCase cases[] = {
      {CKM_SHA256_RSA_PKCS, EVP_sha256, 0},
      {CKM_SHA1_RSA_PKCS, EVP_sha1, 0},
      {CKM_SHA224_RSA_PKCS, EVP_sha224, 0},
      {CKM_SHA384_RSA_PKCS, EVP_sha384, 0},
      {CKM_SHA512_RSA_PKCS, EVP_sha512, 0},
      {CKM_RSA_PKCS, nullptr, RSA_PKCS1_PADDING},
      {CKM_RSA_X_509, nullptr, RSA_NO_PADDING},
  };
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE pub = object_of_class(h, CKO_PUBLIC_KEY);
  // 50 characters, which fits the raw mechanisms as well: with a 128-byte key CKM_RSA_PKCS takes
  // at most 117 bytes and CKM_RSA_X_509 at most 128.
  const Bytes data = text("invoice 0002: 40 items at 10.00, deliver to dock 4");
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.mechanism);
    Bytes signature = sign(h, c.mechanism, data);
    ASSERT_EQ(signature.size(), 128u);
    if (c.md != nullptr) {
      EXPECT_TRUE(openssl_verifies(c.md(), data, signature));
    } else if (c.padding == RSA_PKCS1_PADDING) {
      EXPECT_EQ(recover(signature, c.padding), data);
    } else {
      // CKM_RSA_X_509 adds no padding scheme; shorter data is filled up with zeros on the left.
      // The 50 bytes of data therefore come back behind 78 zero bytes.
      Bytes block(128 - data.size(), 0);
      block.insert(block.end(), data.begin(), data.end());
      EXPECT_EQ(recover(signature, c.padding), block);
    }
    // The module's own check in software, and a signature one bit off.
    CK_MECHANISM mechanism = {c.mechanism, nullptr, 0};
    // The Cryptoki functions take pointers to non-const data, hence the const_cast when the shared
    // test data is passed.
    ASSERT_EQ(f_->C_VerifyInit(h, &mechanism, pub), CKR_OK);
    EXPECT_EQ(f_->C_Verify(h, const_cast<unsigned char*>(data.data()), data.size(), signature.data(),
                           signature.size()),
              CKR_OK);
    signature[60] ^= 0x04;
    // The C_Verify above ended its operation, so the damaged signature needs a C_VerifyInit of its
    // own.
    ASSERT_EQ(f_->C_VerifyInit(h, &mechanism, pub), CKR_OK);
    EXPECT_EQ(f_->C_Verify(h, const_cast<unsigned char*>(data.data()), data.size(), signature.data(),
                           signature.size()),
              CKR_SIGNATURE_INVALID);
  }

  // In parts: the same deterministic signature as in one call.
  CK_MECHANISM sha256 = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f_->C_SignInit(h, &sha256, object_of_class(h, CKO_PRIVATE_KEY)), CKR_OK);
  // The data is cut after 7 bytes, far from any hash block boundary, so the parts have to be
  // joined in the running hash: 7 bytes and then 43.
  ASSERT_EQ(f_->C_SignUpdate(h, const_cast<unsigned char*>(data.data()), 7), CKR_OK);
  ASSERT_EQ(f_->C_SignUpdate(h, const_cast<unsigned char*>(data.data()) + 7, data.size() - 7),
            CKR_OK);
  Bytes parts(128);
  CK_ULONG length = 0;
  // Neither the length query nor the buffer one byte short may finish the operation. If either
  // did, the third C_SignFinal would find nothing to complete.
  ASSERT_EQ(f_->C_SignFinal(h, nullptr, &length), CKR_OK);  // length only
  EXPECT_EQ(length, 128u);
  length = 127;
  EXPECT_EQ(f_->C_SignFinal(h, parts.data(), &length), CKR_BUFFER_TOO_SMALL);
  length = parts.size();
  ASSERT_EQ(f_->C_SignFinal(h, parts.data(), &length), CKR_OK);
  // This works only because PKCS#1 v1.5 padding has no random part. The helper starts an operation
  // of its own, so it has to run after C_SignFinal has ended this one.
  EXPECT_EQ(parts, sign(h, CKM_SHA256_RSA_PKCS, data));
}

// Follows the login state and the card's try counter through one session. The order matters: each
// wrong PIN of the right length uses up a try, and three in a row block the card, so the block
// comes last.
TEST_F(Module, LoginWrongPinBlockedPinAndLogout) {
  CK_SESSION_HANDLE h = open();
  CK_OBJECT_HANDLE pub = object_of_class(h, CKO_PUBLIC_KEY);
  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  // The private key's handle, as a client that kept it would present it.
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  EXPECT_EQ(login(h, pin_), CKR_USER_ALREADY_LOGGED_IN);
  ASSERT_EQ(f_->C_Logout(h), CKR_OK);
  EXPECT_EQ(f_->C_Logout(h), CKR_USER_NOT_LOGGED_IN);
  // The handle was valid during the login. After the logout the answer is that the user is not
  // logged in, which tells the client to log in again rather than to look for another key.
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_USER_NOT_LOGGED_IN);
  // The public key stays visible after the logout, and it is refused for what it is, not for the
  // missing login.
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, pub), CKR_KEY_FUNCTION_NOT_PERMITTED);

  // No officer: no PIN is the officer's. A PIN of another length than the
  // card's is wrong (never CKR_PIN_LEN_RANGE, which C_Login may not
  // return); none of these reaches the card, whose counter stays full.
  EXPECT_EQ(f_->C_Login(h, CKU_SO, pin_.data(), pin_.size()), CKR_PIN_INCORRECT);
  EXPECT_EQ(f_->C_Login(h, 7, pin_.data(), pin_.size()), CKR_USER_TYPE_INVALID);
  // A null pointer with a length of 6 is a broken call. Further down, a null pointer with length 0
  // is an empty PIN, and that is merely an incorrect one.
  EXPECT_EQ(f_->C_Login(h, CKU_USER, nullptr, 6), CKR_ARGUMENTS_BAD);
  // If the module cut the PIN to the card's six characters before comparing, this one would be
  // accepted.
  Bytes longer = pin_;
  longer.push_back('0');  // the right PIN and one more character
  // The lengths are 5, 7, 0 and 64, none of them the card's 6. Four such tries would be enough to
  // block the card if they were passed on to it.
  for (const Bytes& pin : {text("12345"), longer, text(""), Bytes(64, '1')}) {
    EXPECT_EQ(login(h, pin), CKR_PIN_INCORRECT) << pin.size();
  }
  EXPECT_EQ(f_->C_Login(h, CKU_USER, nullptr, 0), CKR_PIN_INCORRECT);
  CK_TOKEN_INFO token{};
  ASSERT_EQ(f_->C_GetTokenInfo(0, &token), CKR_OK);
  // None of the three flags is set, so the refused logins above have not used up a try.
  EXPECT_EQ(token.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED),
            0u);
  Bytes wrong = pin_;
  // Flipping the low bit of an ASCII digit gives another digit, '8' becoming '9', so this PIN has
  // the right form and length and does reach the card.
  wrong[5] ^= 1;
  EXPECT_EQ(login(h, wrong), CKR_PIN_INCORRECT);
  // Without the refill, the wrong try above would count with those below and the PIN would be
  // blocked at the second of them, not at the third.
  EXPECT_EQ(login(h, pin_), CKR_OK);  // a right PIN refills the counter
  ASSERT_EQ(f_->C_Logout(h), CKR_OK);
  EXPECT_EQ(login(h, wrong), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(h, wrong), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(h, wrong), CKR_PIN_LOCKED);  // the third wrong try blocks it
  // Once the PIN is blocked even the right one is refused, and the code says blocked, not
  // incorrect.
  EXPECT_EQ(login(h, pin_), CKR_PIN_LOCKED);
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_USER_NOT_LOGGED_IN);
}

// Changing the PIN needs a read/write session but no login, since the old PIN is given in the
// call. The refusals come first and must leave the PIN as it was, otherwise the successful change
// with the old PIN would fail.
TEST_F(Module, SetPinChangesTheCardsPin) {
  CK_SESSION_HANDLE ro = open();
  Bytes next = text("864209");
  EXPECT_EQ(f_->C_SetPIN(ro, pin_.data(), 6, next.data(), 6), CKR_SESSION_READ_ONLY);
  CK_SESSION_HANDLE rw = open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
  Bytes wrong = text("000000");
  EXPECT_EQ(f_->C_SetPIN(rw, wrong.data(), 6, next.data(), 6), CKR_PIN_INCORRECT);
  // C_SetPIN may answer CKR_PIN_LEN_RANGE, for the new PIN as for the old one, where C_Login has
  // to call the same mistake an incorrect PIN.
  EXPECT_EQ(f_->C_SetPIN(rw, pin_.data(), 6, next.data(), 5), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(f_->C_SetPIN(rw, pin_.data(), 7, next.data(), 6), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(f_->C_SetPIN(rw, nullptr, 6, next.data(), 6), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_SetPIN(rw, pin_.data(), 6, nullptr, 6), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(f_->C_SetPIN(rw, pin_.data(), 6, next.data(), 6), CKR_OK);
  // The change must have reached the card itself: the old PIN no longer logs in and the new one
  // does.
  EXPECT_EQ(login(rw, pin_), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(rw, next), CKR_OK);
  // The new PIN's bytes serve here simply as some data to sign; the point is that the key can be
  // used after a login with the new PIN.
  EXPECT_EQ(sign(rw, CKM_SHA1_RSA_PKCS, next).size(), 128u);
}

// One session goes through every group of mistakes. Each call has a single fault where possible,
// so that the code returned belongs to that fault. The groups also depend on each other: a refused
// C_SignInit must leave no operation behind, or the later checks would get a different code.
TEST_F(Module, BadArgumentsGetTheStandardsCodes) {
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  CK_OBJECT_HANDLE cert = object_of_class(h, CKO_CERTIFICATE);
  CK_OBJECT_HANDLE pub = object_of_class(h, CKO_PUBLIC_KEY);
  unsigned char buffer[256] = {};
  CK_ULONG length = sizeof buffer;
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};

  // Null pointers.
  EXPECT_EQ(f_->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_GetSlotInfo(0, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_GetTokenInfo(0, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_GetMechanismList(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_GetSessionInfo(h, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_FindObjectsInit(h, nullptr, 1), CKR_ARGUMENTS_BAD);
  // A template entry that claims 8 bytes but has no value to compare with.
  CK_ATTRIBUTE hollow = {CKA_CLASS, nullptr, 8};
  EXPECT_EQ(f_->C_FindObjectsInit(h, &hollow, 1), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_GetAttributeValue(h, cert, nullptr, 1), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_SignInit(h, nullptr, priv), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_VerifyInit(h, nullptr, pub), CKR_ARGUMENTS_BAD);

  // Handles: sessions that never were or are closed, objects that are not there.
  CK_SESSION_HANDLE closed = open();
  ASSERT_EQ(f_->C_CloseSession(closed), CKR_OK);
  // Three kinds of bad handle: zero, which is CK_INVALID_HANDLE, one that was valid until it was
  // closed, and a number this test was never given.
  for (CK_SESSION_HANDLE bad : {CK_SESSION_HANDLE{0}, closed, CK_SESSION_HANDLE{0xDEAD}}) {
    CK_SESSION_INFO info;
    EXPECT_EQ(f_->C_GetSessionInfo(bad, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_CloseSession(bad), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_SignInit(bad, &mechanism, priv), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_Sign(bad, buffer, 1, buffer, &length), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_Login(bad, CKU_USER, pin_.data(), 6), CKR_SESSION_HANDLE_INVALID);
    // A null template is correct when its count is 0, so the session handle is the only thing
    // wrong here.
    EXPECT_EQ(f_->C_FindObjectsInit(bad, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
  }
  EXPECT_EQ(f_->C_OpenSession(7, CKF_SERIAL_SESSION, nullptr, nullptr, &closed), CKR_SLOT_ID_INVALID);
  // The flags lack CKF_SERIAL_SESSION, which every session has to set; there are no parallel
  // sessions.
  EXPECT_EQ(f_->C_OpenSession(0, 0, nullptr, nullptr, &closed), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  EXPECT_EQ(f_->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &closed), CKR_TOKEN_NOT_PRESENT);
  CK_ATTRIBUTE a = {CKA_CLASS, buffer, sizeof buffer};
  EXPECT_EQ(f_->C_GetAttributeValue(h, 77, &a, 1), CKR_OBJECT_HANDLE_INVALID);
  // The certificate is an object but not a key, and 77 is no object at all. For C_SignInit both
  // are simply invalid key handles, while C_GetAttributeValue above has its own code for a missing
  // object.
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, cert), CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, 77), CKR_KEY_HANDLE_INVALID);
  // The private key is a valid key handle, but its use does not include verifying, so the code
  // differs from the one for the certificate.
  EXPECT_EQ(f_->C_VerifyInit(h, &mechanism, priv), CKR_KEY_FUNCTION_NOT_PERMITTED);

  // Mechanisms and their parameters.
  CK_MECHANISM unknown = {CKM_MD5_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(f_->C_SignInit(h, &unknown, priv), CKR_MECHANISM_INVALID);
  CK_MECHANISM with_parameter = {CKM_SHA256_RSA_PKCS, buffer, 4};
  EXPECT_EQ(f_->C_SignInit(h, &with_parameter, priv), CKR_MECHANISM_PARAM_INVALID);
  // A length without a pointer is refused as well; the module may not treat the null pointer alone
  // as "no parameter".
  CK_MECHANISM length_only = {CKM_RSA_PKCS, nullptr, 4};
  EXPECT_EQ(f_->C_SignInit(h, &length_only, priv), CKR_MECHANISM_PARAM_INVALID);

  // Operations in the wrong order.
  EXPECT_EQ(f_->C_Sign(h, buffer, 1, buffer, &length), CKR_OPERATION_NOT_INITIALIZED);
  // All these codes also show that the refused C_SignInit and C_VerifyInit calls above started
  // nothing.
  EXPECT_EQ(f_->C_SignFinal(h, buffer, &length), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_Verify(h, buffer, 1, buffer, 128), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_SignUpdate(h, buffer, 1), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_VerifyUpdate(h, buffer, 1), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_VerifyFinal(h, buffer, 128), CKR_OPERATION_NOT_INITIALIZED);
  CK_OBJECT_HANDLE objects[4];
  CK_ULONG n = 0;
  // The object_of_class calls above have searched in this same session, so they must have ended
  // their searches for this code to come back.
  EXPECT_EQ(f_->C_FindObjects(h, objects, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);

  // Buffers: length query and a short buffer keep the operation; data too
  // long for the mechanism ends it.
  ASSERT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_OK);
  // A second C_SignInit may not replace the operation in progress, and the operation must survive
  // the refusal, because the calls below go on using it.
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_OPERATION_ACTIVE);
  length = 0;
  // Even with no output buffer the data length is given, as in the real call. The answer is the
  // size of the key's modulus, 128 bytes, whatever the length of the data.
  EXPECT_EQ(f_->C_Sign(h, buffer, 20, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 128u);
  length = 64;
  EXPECT_EQ(f_->C_Sign(h, buffer, 20, buffer, &length), CKR_BUFFER_TOO_SMALL);
  // The length passed in as 64 comes back as 128, so a client can allocate that much and repeat
  // the call.
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(f_->C_Sign(h, buffer, 20, buffer, nullptr), CKR_ARGUMENTS_BAD);  // ends it
  EXPECT_EQ(f_->C_Sign(h, buffer, 20, buffer, &length), CKR_OPERATION_NOT_INITIALIZED);

  // Data that a mechanism can't take, with the byte to fill it with and the code expected from
  // C_Sign.
  struct TooLong {
    CK_MECHANISM_TYPE mechanism;
    CK_ULONG length;
    unsigned char fill;
    CK_RV expected;
  };
  // PKCS#1 v1.5 padding takes at least 11 bytes of the 128, so 117 is the limit and 118 is too
  // long. Without padding the limit is the block itself. 128 bytes of 0xFF fit by length, but as a
  // number they are 2^1024 - 1, which no 1024-bit modulus exceeds.
  const TooLong too_long[] = {
      {CKM_RSA_PKCS, 118, 0x11, CKR_DATA_LEN_RANGE},
      {CKM_RSA_X_509, 129, 0x11, CKR_DATA_LEN_RANGE},
      {CKM_RSA_X_509, 128, 0xFF, CKR_DATA_INVALID},  // not below the modulus
  };
  for (const TooLong& t : too_long) {
    SCOPED_TRACE(t.length);
    Bytes data(t.length, t.fill);
    CK_MECHANISM m = {t.mechanism, nullptr, 0};
    ASSERT_EQ(f_->C_SignInit(h, &m, priv), CKR_OK);
    length = sizeof buffer;
    EXPECT_EQ(f_->C_Sign(h, data.data(), data.size(), buffer, &length), t.expected);
    // C_SignFinal serves as a probe here: it finds no operation, so the failed C_Sign has ended
    // it.
    EXPECT_EQ(f_->C_SignFinal(h, buffer, &length), CKR_OPERATION_NOT_INITIALIZED);
  }
  // The other side of the limit: 128 - 11 = 117 bytes must still be signed and recovered whole.
  Bytes largest(117, 0x22);
  EXPECT_EQ(recover(sign(h, CKM_RSA_PKCS, largest), RSA_PKCS1_PADDING), largest);

  // Verification: a signature of the wrong length.
  CK_MECHANISM sha1 = {CKM_SHA1_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f_->C_VerifyInit(h, &sha1, pub), CKR_OK);
  // The content of buffer is no signature for this data, so the expected code also shows that the
  // length is judged before the value. The error ends the operation, hence the new C_VerifyInit
  // below.
  EXPECT_EQ(f_->C_Verify(h, buffer, 10, buffer, 127), CKR_SIGNATURE_LEN_RANGE);
  ASSERT_EQ(f_->C_VerifyInit(h, &sha1, pub), CKR_OK);
  EXPECT_EQ(f_->C_Verify(h, buffer, 10, nullptr, 128), CKR_ARGUMENTS_BAD);

  // What the token does not offer.
  EXPECT_EQ(f_->C_GenerateRandom(h, nullptr, 16), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f_->C_DigestKey(h, priv), CKR_FUNCTION_NOT_SUPPORTED);
}

// Takes the module down, checks how it answers while it is down, and then tries the argument
// structure of C_Initialize in its valid and invalid forms. A refused C_Initialize must leave the
// module uninitialised, or the next attempt would report that it is already initialised.
TEST_F(Module, InitializeArgumentsAndLifecycle) {
  EXPECT_EQ(f_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  // The reserved argument has to be null. The refusal changes nothing, since the C_Finalize that
  // follows still succeeds.
  EXPECT_EQ(f_->C_Finalize(reinterpret_cast<void*>(1)), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(f_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_ULONG count = 0;
  EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_Login(1, CKU_USER, pin_.data(), 6), CKR_CRYPTOKI_NOT_INITIALIZED);
  // That comes first in every kind of call, before its slot, session,
  // operation or arguments are looked at.
  CK_SLOT_INFO slot_info;
  CK_BYTE byte = 0;
  // The calls are made while the array is being filled, in the order written. Each has something
  // else wrong with it, such as slot 7, handle 0xDEAD or a null pointer, so a function that checks
  // its arguments first would return another code and be named by its index below.
  const CK_RV before_initialize[] = {
      f_->C_GetInfo(nullptr),
      f_->C_GetSlotInfo(7, &slot_info),
      f_->C_GetMechanismList(7, nullptr, nullptr),
      f_->C_CloseAllSessions(7),
      f_->C_CloseSession(0xDEAD),
      f_->C_FindObjectsFinal(0xDEAD),
      f_->C_SignUpdate(0xDEAD, &byte, 1),
      f_->C_VerifyFinal(0xDEAD, nullptr, 0),
  };
  for (std::size_t i = 0; i < sizeof before_initialize / sizeof before_initialize[0]; ++i) {
    EXPECT_EQ(before_initialize[i], CKR_CRYPTOKI_NOT_INITIALIZED) << "call " << i;
  }

  // Lambdas without captures convert to the plain function pointers the structure wants. They do
  // no locking, which is enough because no other thread uses the module in this test.
  auto create = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
  auto other = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
  CK_C_INITIALIZE_ARGS args{};
  args.pReserved = &args;
  EXPECT_EQ(f_->C_Initialize(&args), CKR_ARGUMENTS_BAD);
  // Clears pReserved, so that the incomplete set of callbacks is the only fault left in the next
  // call.
  args = CK_C_INITIALIZE_ARGS{};
  args.CreateMutex = create;  // some callbacks but not all
  EXPECT_EQ(f_->C_Initialize(&args), CKR_ARGUMENTS_BAD);
  args.DestroyMutex = other;
  args.LockMutex = other;
  args.UnlockMutex = other;
  EXPECT_EQ(f_->C_Initialize(&args), CKR_CANT_LOCK);  // only the caller's locks
  // With this flag the caller also allows the system's own locks, so the same four callbacks that
  // were refused a moment ago are now acceptable.
  args.flags = CKF_OS_LOCKING_OK;
  ASSERT_EQ(f_->C_Initialize(&args), CKR_OK);
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  args = CK_C_INITIALIZE_ARGS{};
  args.flags = CKF_OS_LOCKING_OK;
  // Only the flag and no callbacks, the usual form for a program with threads. It also leaves the
  // module initialised, as the test found it.
  ASSERT_EQ(f_->C_Initialize(&args), CKR_OK);

  CK_FUNCTION_LIST_PTR again = nullptr;
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
  EXPECT_EQ(get(nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(get(&again), CKR_OK);
  // The module hands out one function table: a second request, even after it has been finalised
  // and initialised again, gives the same address.
  EXPECT_EQ(again, f_);
}

// Asks the port library directly whether the ports are still open after C_Finalize. Port 40 had a
// session and a login on it, and port 41 was only tried, so both ways of leaving a port behind are
// covered.
TEST_F(Module, FinalizeClosesEveryPortItOpened) {
  CK_ULONG count = 0;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);  // opens 40 and tries 41
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  auto close_com = library_function<decltype(&CloseCom)>("CloseCom");
  ASSERT_NE(close_com, nullptr);
  // This adds a reference to the library and has to come before C_Finalize. The module unloads the
  // library there, and without the extra reference close_com would point into code that is no
  // longer mapped.
  void* library = dlopen((env("P11_TEST_BUNDLE") + "/libvelkor4.so.1").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr);  // kept loaded past the module's C_Finalize
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  // "Not open" is the answer hoped for: had the module left the port open, this call would be the
  // one to close it.
  EXPECT_EQ(close_com(40), VK_CLOSE_NOT_OPEN);
  EXPECT_EQ(close_com(41), VK_CLOSE_NOT_OPEN);
  dlclose(library);
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
}

// An application that initialises and finalises the module again and
// again, using a token each time: the library and the card module are
// loaded and unloaded each round, and nothing runs out.
TEST_F(Module, InitializeAndFinalizeWithoutEnd) {
  // The fixture has initialised the module, and without this call the first round would be told so
  // instead of starting fresh.
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  // Enough rounds for a small leak to show: one file descriptor left open in each would pass the
  // usual Linux limit of 1024 about halfway through.
  for (int round = 1; round <= 2000; ++round) {
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK) << "round " << round;
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(f_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK)
        << "round " << round;
    ASSERT_EQ(f_->C_CloseSession(h), CKR_OK);
    ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  }
  // RTLD_NOLOAD loads nothing and returns a handle only if the library is still in the process.
  // Such a handle counts as a reference of its own, which is why it is closed below when there is
  // one.
  void* library =
      dlopen((env("P11_TEST_BUNDLE") + "/libvelkor4.so.1").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(library, nullptr) << "the library stays loaded after C_Finalize";
  if (library != nullptr) dlclose(library);
  ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
}

// Breaks the link to the card in two ways, each between C_SignInit and C_Sign: first the port is
// closed, then the card's image is overwritten. In both cases the signature fails, the sessions
// are gone, and the slot reports what is there now.
TEST_F(Module, APortThatFailsMidSessionEndsTheSessions) {
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  unsigned char signature[128];
  CK_ULONG length = sizeof signature;
  unsigned char data[] = "abc";

  // The port closed under the module (as when a reader goes away).
  auto close_com = library_function<decltype(&CloseCom)>("CloseCom");
  ASSERT_NE(close_com, nullptr);
  ASSERT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_OK);
  ASSERT_EQ(close_com(40), VK_CLOSED);
  // The call that meets the closed port reports the removal. After that the session no longer
  // exists, so the next call gets an invalid handle and not a second report of the removal.
  EXPECT_EQ(f_->C_Sign(h, data, 3, signature, &length), CKR_DEVICE_REMOVED);
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_SESSION_HANDLE_INVALID);

  // The token is back once the port opens again; a damaged card then fails.
  CK_SLOT_INFO slot{};
  // Asking for the slot is enough to have the port opened again. The session and the login do not
  // come back with it, so both are made anew below.
  ASSERT_EQ(f_->C_GetSlotInfo(0, &slot), CKR_OK);
  ASSERT_TRUE(slot.flags & CKF_TOKEN_PRESENT);
  h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  ASSERT_EQ(f_->C_SignInit(h, &mechanism, object_of_class(h, CKO_PRIVATE_KEY)), CKR_OK);
  write_file(dir_ + "/softcert-card0.vcard", text("not a card image"));
  CK_RV rv = f_->C_Sign(h, data, 3, signature, &length);
  // Either code is accepted: the card may count as faulty or as gone. What is fixed is the outcome
  // below, an empty slot and an ended session.
  EXPECT_TRUE(rv == CKR_DEVICE_ERROR || rv == CKR_DEVICE_REMOVED) << rv;
  ASSERT_EQ(f_->C_GetSlotInfo(0, &slot), CKR_OK);
  EXPECT_FALSE(slot.flags & CKF_TOKEN_PRESENT);
  EXPECT_EQ(f_->C_CloseSession(h), CKR_SESSION_HANDLE_INVALID);
}

// Four threads, each with a session of its own, sign five times with the same key. They do not log
// in: the login belongs to the application and the token, so the one made in the first session
// holds for theirs, and the key's handle can be shared.
TEST_F(Module, SessionsOnSeveralThreadsSignTogether) {
  CK_SESSION_HANDLE first = open();
  ASSERT_EQ(login(first, pin_), CKR_OK);
  const Bytes data = text("signed from several threads");
  // Made before the threads start. The signature is deterministic, so each thread can compare its
  // result with this one, and a mix-up between sessions would show as a difference.
  Bytes expected = sign(first, CKM_SHA256_RSA_PKCS, data);
  CK_OBJECT_HANDLE priv = object_of_class(first, CKO_PRIVATE_KEY);
  // One counter for each thread. They write to separate elements and the vector does not grow, so
  // no lock is needed.
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
      // A thread that gets no session leaves its counter at 0, and the comparison after the join
      // reports it.
      if (f_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) return;
      CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
      for (int i = 0; i < 5; ++i) {
        unsigned char signature[128];
        CK_ULONG length = sizeof signature;
        if (f_->C_SignInit(h, &mechanism, priv) == CKR_OK &&
            f_->C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), signature,
                       &length) == CKR_OK &&
            Bytes(signature, signature + length) == expected) {
          ++good[t];
        }
      }
      f_->C_CloseSession(h);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, (std::vector<int>{5, 5, 5, 5}));
}

// One PSS combination, given twice: mechanism, hash, mgf and salt are what the module is told, md
// and mgf_md are the same choices for OpenSSL. The two halves of a row have to match, or a correct
// signature would be rejected.
struct PssCase {
  CK_MECHANISM_TYPE mechanism;
  CK_MECHANISM_TYPE hash;
  CK_RSA_PKCS_MGF_TYPE mgf;
  CK_ULONG salt;
  const EVP_MD* (*md)();
  const EVP_MD* (*mgf_md)();
};

// PSS: the module's EMSA-PSS block, checked by OpenSSL alone, with the
// salts TLS uses (the hash's length) and others that fit the 1024-bit key.
TEST_F(Module, PssSignaturesAreVerifiedByOpenSsl) {
  // The longest salt is the block less the hash less 2 bytes: 128 - 64 - 2 = 62 for SHA-512 and
  // 128 - 48 - 2 = 78 for SHA-384, and both limits are used here. Some rows use a different hash
  // for the mask than for the data, which a module that confused the two would fail.
  const PssCase cases[] = {
      {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, EVP_sha256, EVP_sha256},
      {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA384, 48, EVP_sha384, EVP_sha384},
      {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 20, EVP_sha1, EVP_sha1},
      {CKM_SHA224_RSA_PKCS_PSS, CKM_SHA224, CKG_MGF1_SHA256, 0, EVP_sha224, EVP_sha256},
      {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA512, 62, EVP_sha512, EVP_sha512},
      {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA1, 78, EVP_sha384, EVP_sha1},
      {CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, EVP_sha256, EVP_sha256},
      {CKM_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA256, 20, EVP_sha512, EVP_sha256},
  };
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  CK_OBJECT_HANDLE pub = object_of_class(h, CKO_PUBLIC_KEY);
  const Bytes data = text("order 0007: 12 crates, paid in advance");
  for (const PssCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mechanism << " salt " << std::dec << c.salt);
    // CKM_RSA_PKCS_PSS signs the caller's digest.
    Bytes input = data;
    if (c.mechanism == CKM_RSA_PKCS_PSS) {
      // The digest is made by OpenSSL, so the verification, which starts from the data itself,
      // does not depend on the module's hashing.
      input.resize(EVP_MD_get_size(c.md()));
      unsigned int n = 0;
      ASSERT_EQ(EVP_Digest(data.data(), data.size(), input.data(), &n, c.md(), nullptr), 1);
    }
    CK_RSA_PKCS_PSS_PARAMS params = {c.hash, c.mgf, c.salt};
    CK_MECHANISM mechanism = {c.mechanism, &params, sizeof params};
    // Two signatures of the same input with the same parameters, kept so that their salts can be
    // told apart below.
    Bytes signatures[2];
    for (Bytes& signature : signatures) {
      ASSERT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_OK);
      signature.assign(128, 0);
      CK_ULONG length = signature.size();
      ASSERT_EQ(f_->C_Sign(h, input.data(), input.size(), signature.data(), &length), CKR_OK);
      ASSERT_EQ(length, 128u);
      EXPECT_TRUE(openssl_verifies(c.md(), data, signature, c.mgf_md(), static_cast<int>(c.salt)));
      ASSERT_EQ(f_->C_VerifyInit(h, &mechanism, pub), CKR_OK);
      EXPECT_EQ(f_->C_Verify(h, input.data(), input.size(), signature.data(), 128), CKR_OK);
    }
    // A fresh salt each time; none, a deterministic block.
    EXPECT_EQ(signatures[0] == signatures[1], c.salt == 0);
    // Not valid as PKCS#1 v1.5, and not once a bit is changed.
    EXPECT_FALSE(openssl_verifies(c.md(), data, signatures[0]));
    signatures[0][90] ^= 0x10;
    EXPECT_FALSE(openssl_verifies(c.md(), data, signatures[0], c.mgf_md(), static_cast<int>(c.salt)));
    ASSERT_EQ(f_->C_VerifyInit(h, &mechanism, pub), CKR_OK);
    EXPECT_EQ(f_->C_Verify(h, input.data(), input.size(), signatures[0].data(), 128),
              CKR_SIGNATURE_INVALID);
  }
}

// The parameter of the PSS mechanisms, as the standard has it checked.
TEST_F(Module, PssParametersThatDoNotFitAreRefused) {
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  CK_OBJECT_HANDLE pub = object_of_class(h, CKO_PUBLIC_KEY);
  // One parameter and the answer both C_SignInit and C_VerifyInit must give; what names the row in
  // a failure message.
  struct Case {
    const char* what;
    CK_MECHANISM_TYPE mechanism;
    CK_RSA_PKCS_PSS_PARAMS params;
    CK_ULONG length;  // of the parameter; 0: no parameter at all
    CK_RV expected;
  };
  const CK_ULONG whole = sizeof(CK_RSA_PKCS_PSS_PARAMS);
  // The rows about salt length sit right at the limit for 128 bytes: with SHA-384 78 is accepted
  // and 79 refused, and with SHA-512 the hash's own 64 is over its limit of 62. The salt of 1 <<
  // 20 bytes is larger than the whole block, so a check that subtracts it from the block size in
  // unsigned arithmetic would wrap round.
  const Case cases[] = {
      {"no parameter", CKM_SHA256_RSA_PKCS_PSS, {}, 0, CKR_MECHANISM_PARAM_INVALID},
      {"short parameter", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA256, 32}, whole - 1,
       CKR_MECHANISM_PARAM_INVALID},
      {"hash of another mechanism", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA384, CKG_MGF1_SHA256, 32}, whole,
       CKR_MECHANISM_PARAM_INVALID},
      {"not a hash", CKM_RSA_PKCS_PSS, {CKM_MD5, CKG_MGF1_SHA256, 16}, whole,
       CKR_MECHANISM_PARAM_INVALID},
      {"unknown MGF", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, 0x77, 32}, whole,
       CKR_MECHANISM_PARAM_INVALID},
      {"salt one byte too long for SHA-384", CKM_SHA384_RSA_PKCS_PSS, {CKM_SHA384, CKG_MGF1_SHA384, 79},
       whole, CKR_MECHANISM_PARAM_INVALID},
      {"SHA-512 with its own length of salt", CKM_SHA512_RSA_PKCS_PSS,
       {CKM_SHA512, CKG_MGF1_SHA512, 64}, whole, CKR_MECHANISM_PARAM_INVALID},
      {"a salt longer than the key", CKM_RSA_PKCS_PSS, {CKM_SHA_1, CKG_MGF1_SHA1, 1u << 20}, whole,
       CKR_MECHANISM_PARAM_INVALID},
      {"the largest salt with SHA-384", CKM_SHA384_RSA_PKCS_PSS, {CKM_SHA384, CKG_MGF1_SHA384, 78},
       whole, CKR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CK_RSA_PKCS_PSS_PARAMS params = c.params;
    CK_MECHANISM mechanism = {c.mechanism, c.length == 0 ? nullptr : &params, c.length};
    EXPECT_EQ(f_->C_SignInit(h, &mechanism, priv), c.expected);
    EXPECT_EQ(f_->C_VerifyInit(h, &mechanism, pub), c.expected);
    // Signing and verifying are separate operations and are both active here in one session. They
    // have to be completed, because the C_SignInit after the loop expects a refusal of its
    // parameter and not CKR_OPERATION_ACTIVE.
    if (c.expected == CKR_OK) {
      unsigned char signature[128];
      CK_ULONG length = sizeof signature;
      unsigned char data[] = "abc";
      EXPECT_EQ(f_->C_Sign(h, data, 3, signature, &length), CKR_OK);
      EXPECT_EQ(f_->C_Verify(h, data, 3, signature, 128), CKR_OK);
    }
  }
  // The PKCS#1 v1.5 mechanisms take no parameter, PSS's included.
  CK_RSA_PKCS_PSS_PARAMS params = {CKM_SHA256, CKG_MGF1_SHA256, 32};
  CK_MECHANISM with = {CKM_SHA256_RSA_PKCS, &params, sizeof params};
  EXPECT_EQ(f_->C_SignInit(h, &with, priv), CKR_MECHANISM_PARAM_INVALID);
  // CKM_RSA_PKCS_PSS takes a digest of the parameter's hash, no more, no less.
  CK_MECHANISM raw = {CKM_RSA_PKCS_PSS, &params, sizeof params};
  // One byte more than a SHA-256 digest, so that the longer of the two lengths below stays inside
  // the array.
  unsigned char digest[33] = {};
  unsigned char signature[128];
  // The lengths on either side of SHA-256's 32 bytes. The parameter is valid, so C_SignInit
  // succeeds and the mistake appears only when the data arrives.
  for (CK_ULONG n : {CK_ULONG{31}, CK_ULONG{33}}) {
    CK_ULONG length = sizeof signature;
    ASSERT_EQ(f_->C_SignInit(h, &raw, priv), CKR_OK);
    EXPECT_EQ(f_->C_Sign(h, digest, n, signature, &length), CKR_DATA_LEN_RANGE) << n;
    EXPECT_EQ(f_->C_SignFinal(h, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
  }
}

// Single-part mechanisms take C_Sign only; a multi-part operation ends
// only with C_SignFinal, never with C_Sign over what came before.
TEST_F(Module, SinglePartAndMultiPartRules) {
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  CK_OBJECT_HANDLE pub = object_of_class(h, CKO_PUBLIC_KEY);
  unsigned char part[] = "first part ";
  unsigned char signature[128];
  CK_RSA_PKCS_PSS_PARAMS pss = {CKM_SHA256, CKG_MGF1_SHA256, 32};
  const CK_MECHANISM single[] = {
      {CKM_RSA_PKCS, nullptr, 0}, {CKM_RSA_X_509, nullptr, 0}, {CKM_RSA_PKCS_PSS, &pss, sizeof pss}};
  // Each mechanism is copied because C_SignInit takes a pointer to a non-const structure.
  for (CK_MECHANISM m : single) {
    SCOPED_TRACE(m.mechanism);
    CK_ULONG length = sizeof signature;
    ASSERT_EQ(f_->C_SignInit(h, &m, priv), CKR_OK);
    // The refusal also ends the operation, as the C_Sign after it shows. A client that tried to
    // sign in parts has to start again with C_SignInit.
    EXPECT_EQ(f_->C_SignUpdate(h, part, 4), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_Sign(h, part, 4, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(f_->C_SignInit(h, &m, priv), CKR_OK);
    EXPECT_EQ(f_->C_SignFinal(h, signature, &length), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_SignFinal(h, signature, &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(f_->C_VerifyInit(h, &m, pub), CKR_OK);
    EXPECT_EQ(f_->C_VerifyUpdate(h, part, 4), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_Verify(h, part, 4, signature, 128), CKR_OPERATION_NOT_INITIALIZED);
  }
  // Multi-part: C_Sign after a part is refused and leaves the operation to
  // its final call, whose signature covers the parts alone.
  CK_MECHANISM sha256 = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f_->C_SignInit(h, &sha256, priv), CKR_OK);
  // The terminating null is left out: the array has 12 bytes and the message 11.
  ASSERT_EQ(f_->C_SignUpdate(h, part, sizeof part - 1), CKR_OK);
  CK_ULONG length = sizeof signature;
  unsigned char more[] = "second part";
  EXPECT_EQ(f_->C_Sign(h, more, sizeof more - 1, signature, &length), CKR_OPERATION_ACTIVE);
  ASSERT_EQ(f_->C_SignFinal(h, signature, &length), CKR_OK);
  // Only the first part is verified. If the refused C_Sign had added its data to the hash, this
  // signature would not match.
  EXPECT_TRUE(openssl_verifies(EVP_sha256(), Bytes(part, part + sizeof part - 1),
                               Bytes(signature, signature + 128)));
  ASSERT_EQ(f_->C_VerifyInit(h, &sha256, pub), CKR_OK);
  ASSERT_EQ(f_->C_VerifyUpdate(h, part, sizeof part - 1), CKR_OK);
  // Even with no data C_Verify is refused after a part. The operation survives, and C_VerifyFinal
  // completes it with the right result.
  EXPECT_EQ(f_->C_Verify(h, part, 0, signature, 128), CKR_OPERATION_ACTIVE);
  EXPECT_EQ(f_->C_VerifyFinal(h, signature, 128), CKR_OK);
  // PSS with hashing in parts.
  CK_MECHANISM sha384_pss = {CKM_SHA384_RSA_PKCS_PSS, &pss, sizeof pss};
  CK_RSA_PKCS_PSS_PARAMS pss384 = {CKM_SHA384, CKG_MGF1_SHA384, 48};
  // The parameter has to name the mechanism's own hash. pss names SHA-256 and would be refused, so
  // the mechanism is pointed at pss384 before C_SignInit sees it.
  sha384_pss.pParameter = &pss384;
  sha384_pss.ulParameterLen = sizeof pss384;
  ASSERT_EQ(f_->C_SignInit(h, &sha384_pss, priv), CKR_OK);
  ASSERT_EQ(f_->C_SignUpdate(h, part, 5), CKR_OK);
  // The rest of the message without its terminating null: 5 bytes went in above, 12 - 6 = 6
  // follow, 11 together.
  ASSERT_EQ(f_->C_SignUpdate(h, part + 5, sizeof part - 6), CKR_OK);
  length = sizeof signature;
  ASSERT_EQ(f_->C_SignFinal(h, signature, &length), CKR_OK);
  EXPECT_TRUE(openssl_verifies(EVP_sha384(), Bytes(part, part + sizeof part - 1),
                               Bytes(signature, signature + 128), EVP_sha384(), 48));
}

// A card swapped under logged-in sessions: nothing is signed with the new
// card's key, the sessions end, and the old card's handles name nothing.
TEST_F(Module, ACardSwappedUnderASessionSignsNothing) {
  const Bytes card_b = read_file(env("P11_TEST_CARD_B"));
  ASSERT_FALSE(card_b.empty());
  const std::string image = dir_ + "/softcert-card0.vcard";
  // The first card's image is kept in memory, since the file is overwritten below and the card has
  // to be put back later.
  const Bytes card_a = read_file(image);
  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  unsigned char data[] = "pay 1000 to account 42";

  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  CK_OBJECT_HANDLE cert = object_of_class(h, CKO_CERTIFICATE);
  // The operation is started with the first card in place, so C_Sign itself has to notice the
  // swap; a check made only in C_SignInit would come too early.
  ASSERT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_OK);
  write_file(image, card_b);
  unsigned char signature[128] = {};
  CK_ULONG length = sizeof signature;
  EXPECT_EQ(f_->C_Sign(h, data, sizeof data, signature, &length), CKR_DEVICE_REMOVED);
  // The buffer began as zeros and must still be zeros: a signature by the other card's key may not
  // reach the caller, not even along with an error.
  EXPECT_EQ(Bytes(signature, signature + 128), Bytes(128, 0));
  EXPECT_EQ(f_->C_SignInit(h, &mechanism, priv), CKR_SESSION_HANDLE_INVALID);

  // The new card's token: new handles; the old ones are refused.
  CK_SESSION_HANDLE b = open();
  ASSERT_NE(b, CK_INVALID_HANDLE);
  CK_TOKEN_INFO info = token_info();
  EXPECT_EQ(field(info.label, 16), "PKCS-11-CARD-002");
  // A request for the length only, which is valid in itself, so the old card's handle is the one
  // thing that can be refused.
  CK_ATTRIBUTE a = {CKA_CLASS, nullptr, 0};
  EXPECT_EQ(f_->C_GetAttributeValue(b, cert, &a, 1), CKR_OBJECT_HANDLE_INVALID);
  // The second card takes the same PIN. The login succeeds, so the refusal below is due to the old
  // handle and not to a missing login.
  ASSERT_EQ(login(b, pin_), CKR_OK);
  EXPECT_EQ(f_->C_SignInit(b, &mechanism, priv), CKR_KEY_HANDLE_INVALID);
  // If handles were numbered afresh for each card, a client still holding the old one would sign
  // with the new card's key without knowing it.
  EXPECT_NE(object_of_class(b, CKO_PRIVATE_KEY), priv);

  // Swapped before the login: the PIN does not go to the other card.
  write_file(image, card_a);
  EXPECT_EQ(f_->C_Logout(b), CKR_OK);  // the port reopened on another card:
  EXPECT_EQ(f_->C_CloseSession(b), CKR_SESSION_HANDLE_INVALID);  // its sessions ended
  CK_SESSION_HANDLE c = open();
  EXPECT_EQ(field(token_info().label, 16), "PKCS-11-CARD-001");
  write_file(image, card_b);
  // The PIN was asked for with the first card in the slot. The login finds the other card and
  // reports the removal, and the session has ended by the next try.
  EXPECT_EQ(login(c, pin_), CKR_DEVICE_REMOVED);
  EXPECT_EQ(login(c, pin_), CKR_SESSION_HANDLE_INVALID);
}

// The PIN flags follow the virtual card's counter: one wrong PIN, two (the
// final try), blocked; a right PIN clears them.
TEST_F(Module, PinFlagsFollowTheCardsCounter) {
  CK_SESSION_HANDLE h = open();
  // The flags that describe the counter. Masking with them keeps the other token flags out of the
  // comparisons.
  const CK_FLAGS pin_flags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
  Bytes wrong = pin_;
  wrong[0] ^= 1;
  EXPECT_EQ(token_info().flags & pin_flags, 0u);
  EXPECT_EQ(login(h, wrong), CKR_PIN_INCORRECT);
  EXPECT_EQ(token_info().flags & pin_flags, CKF_USER_PIN_COUNT_LOW);
  ASSERT_EQ(login(h, pin_), CKR_OK);
  EXPECT_EQ(token_info().flags & pin_flags, 0u);
  // A login while logged in would be answered with CKR_USER_ALREADY_LOGGED_IN and never try the
  // PIN.
  ASSERT_EQ(f_->C_Logout(h), CKR_OK);
  // What one more wrong login returns and which PIN flags the token shows after it.
  struct Step {
    CK_RV login;
    CK_FLAGS flags;
  };
  // The counter starts full again after the right PIN above, so all three tries are there. The
  // comparison is exact: once the PIN is blocked, the flags for a low count and a final try must
  // be gone.
  const Step steps[] = {
      {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW},
      {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
      {CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(login(h, wrong), step.login);
    EXPECT_EQ(token_info().flags & pin_flags, step.flags);
  }
  EXPECT_EQ(login(h, pin_), CKR_PIN_LOCKED);
  EXPECT_EQ(token_info().flags & pin_flags, CKF_USER_PIN_LOCKED);
  EXPECT_TRUE(token_info().flags & CKF_RNG);
}

// The child of a fork is a new application: C_Initialize works there, and
// the parent's sessions and login are not the child's.
TEST_F(Module, TheChildOfAForkStartsClean) {
  CK_SESSION_HANDLE h = open();
  ASSERT_EQ(login(h, pin_), CKR_OK);
  CK_OBJECT_HANDLE priv = object_of_class(h, CKO_PRIVATE_KEY);
  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Each check a bit of the exit status: 0 when all hold.
    int failed = 0;
    // The child uses no test macros, because a failure recorded in its copy of the memory would
    // not reach the parent. The eight checks take the bits 1 to 128, all that an exit status can
    // carry; a status of 5, for example, means the first and the third failed.
    CK_SESSION_INFO info;
    if (f_->C_GetSessionInfo(h, &info) != CKR_CRYPTOKI_NOT_INITIALIZED) failed |= 1;
    if (f_->C_Initialize(nullptr) != CKR_OK) failed |= 2;
    // The child's own C_Initialize must not bring the parent's session back to life.
    if (f_->C_GetSessionInfo(h, &info) != CKR_SESSION_HANDLE_INVALID) failed |= 4;
    CK_SESSION_HANDLE mine = CK_INVALID_HANDLE;
    if (f_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &mine) != CKR_OK) failed |= 8;
    if (f_->C_GetSessionInfo(mine, &info) != CKR_OK || info.state != CKS_RO_PUBLIC_SESSION) {
      failed |= 16;
    }
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
    CK_OBJECT_HANDLE found[4];
    // Starts at 9 so that a 0 after the call must have been written by the module.
    CK_ULONG n = 9;
    if (f_->C_FindObjectsInit(mine, &a, 1) != CKR_OK ||
        f_->C_FindObjects(mine, found, 4, &n) != CKR_OK || n != 0) {
      failed |= 32;
    }
    f_->C_FindObjectsFinal(mine);
    // The parent's key handle may be refused with any code; what counts is that it does not work
    // without a login in the child.
    if (f_->C_SignInit(mine, &mechanism, priv) == CKR_OK) failed |= 64;
    if (f_->C_Finalize(nullptr) != CKR_OK) failed |= 128;
    // _exit and not exit: the child must not run the exit handlers or write out the buffered
    // output it has inherited from the parent.
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read, so this is settled first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent goes on as before.
  EXPECT_EQ(sign(h, CKM_SHA256_RSA_PKCS, text("after the fork")).size(), 128u);
}

// Two slots, two cards, two threads signing at once, each with its own
// card's key.
TEST_F(Module, TwoSlotsSignSideBySide) {
  // Puts a card in the second slot too, which the other tests find empty.
  use_two_cards();
  CK_SESSION_HANDLE sessions[2];
  CK_OBJECT_HANDLE keys[2];
  for (CK_SLOT_ID slot = 0; slot < 2; ++slot) {
    ASSERT_EQ(f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &sessions[slot]), CKR_OK);
    // The login is made for each slot, since it belongs to one token and does not carry over to
    // the other.
    ASSERT_EQ(login(sessions[slot], pin_), CKR_OK);
    keys[slot] = object_of_class(sessions[slot], CKO_PRIVATE_KEY);
  }
  const Bytes data = text("signed on two slots at once");
  // One list for each slot, and each is written by one thread only, so they need no lock.
  std::vector<Bytes> signatures[2];
  std::vector<std::thread> threads;
  for (int slot = 0; slot < 2; ++slot) {
    threads.emplace_back([&, slot] {
      CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
      for (int i = 0; i < 10; ++i) {
        Bytes signature(128);
        CK_ULONG length = 128;
        // A thread that fails simply stops. Its list then stays short of 10, and the size checks
        // below catch that before the lists are indexed.
        if (f_->C_SignInit(sessions[slot], &mechanism, keys[slot]) != CKR_OK) return;
        if (f_->C_Sign(sessions[slot], const_cast<unsigned char*>(data.data()), data.size(),
                       signature.data(), &length) != CKR_OK) {
          return;
        }
        signatures[slot].push_back(signature);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(signatures[0].size(), 10u);
  ASSERT_EQ(signatures[1].size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(openssl_verifies(EVP_sha256(), data, signatures[0][i]));
    EXPECT_TRUE(openssl_verifies(EVP_sha256(), data, signatures[1][i], nullptr, 0, &certificate_b_));
    // The second card's signature must not fit the first card's certificate. Together with the
    // check above, this shows that the two threads did not get each other's key.
    EXPECT_FALSE(openssl_verifies(EVP_sha256(), data, signatures[1][i]));
  }
}

// Calls the parser directly, without a card or a loaded module. One bad line is enough to refuse
// the whole text, even where the lines before it are good.
TEST(ModuleConfig, SlotLinesAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<unsigned> ports;
  };
  // Accepted are comments, blank lines, spaces around an entry and a last line without a newline,
  // and the ports keep their order. Port 99 passes and 100 does not; a repeated port, a missing or
  // second number, another keyword and a list of eleven ports are refused too.
  const Case cases[] = {
      {"slot 40\nslot 41\n", true, {40, 41}},
      {"# only comments\n\n   \n", true, {}},
      {"  slot 7   # the serial reader\nslot 99", true, {7, 99}},
      {"slot 100\n", false, {}},
      {"slot -1\n", false, {}},
      {"slot 40\nslot 40\n", false, {}},
      {"slot\n", false, {}},
      {"slot 40 41\n", false, {}},
      {"port 40\n", false, {}},
      {"slot 0\nslot 1\nslot 2\nslot 3\nslot 4\nslot 5\nslot 6\nslot 7\nslot 8\nslot 9\nslot 10\n",
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<unsigned> ports;
    EXPECT_EQ(p11::parse_slot_ports(c.text, ports), c.ok);
    // The list is compared only when the text is accepted; after a refusal the test makes no
    // demand on what it contains.
    if (c.ok) {
      EXPECT_EQ(ports, c.ports);
    }
  }
}

}  // namespace
