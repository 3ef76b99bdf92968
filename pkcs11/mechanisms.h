// The mechanisms the token offers: one table, read by the mechanism list,
// the mechanism info, the key objects and the operations.
#pragma once

#include <gcrypt.h>

#include <cstddef>

#include "pkcs11/p11.h"
#include "pkcs11/rsa_blocks.h"

namespace p11 {

struct Mechanism {
  CK_MECHANISM_TYPE type;
  Padding padding;
  Hash hash;        // hashed by the module; kNone: the caller's data as it is
  bool multi_part;  // C_SignUpdate and C_SignFinal allowed
};

constexpr Mechanism kMechanisms[] = {
    {CKM_RSA_PKCS, Padding::kPkcs1Type1, Hash::kNone, false},
    {CKM_SHA256_RSA_PKCS, Padding::kPkcs1Type1, Hash::kSha256, true},
    {CKM_SHA1_RSA_PKCS, Padding::kPkcs1Type1, Hash::kSha1, true},
    {CKM_RSA_X_509, Padding::kRaw, Hash::kNone, false},
    {CKM_SHA224_RSA_PKCS, Padding::kPkcs1Type1, Hash::kSha224, true},
    {CKM_SHA384_RSA_PKCS, Padding::kPkcs1Type1, Hash::kSha384, true},
    {CKM_SHA512_RSA_PKCS, Padding::kPkcs1Type1, Hash::kSha512, true},
    // PSS over a digest the caller made: its hash is the parameter's.
    {CKM_RSA_PKCS_PSS, Padding::kPss, Hash::kNone, false},
    {CKM_SHA1_RSA_PKCS_PSS, Padding::kPss, Hash::kSha1, true},
    {CKM_SHA224_RSA_PKCS_PSS, Padding::kPss, Hash::kSha224, true},
    {CKM_SHA256_RSA_PKCS_PSS, Padding::kPss, Hash::kSha256, true},
    {CKM_SHA384_RSA_PKCS_PSS, Padding::kPss, Hash::kSha384, true},
    {CKM_SHA512_RSA_PKCS_PSS, Padding::kPss, Hash::kSha512, true},
};
constexpr std::size_t kMechanismCount = sizeof kMechanisms / sizeof kMechanisms[0];

// The digests of C_Digest*, computed by libgcrypt.
struct DigestMechanism {
  CK_MECHANISM_TYPE type;
  int algorithm;  // libgcrypt's number
  std::size_t length;
};

constexpr DigestMechanism kDigestMechanisms[] = {
    {CKM_SHA_1, GCRY_MD_SHA1, 20},     {CKM_SHA224, GCRY_MD_SHA224, 28},
    {CKM_SHA256, GCRY_MD_SHA256, 32},  {CKM_SHA384, GCRY_MD_SHA384, 48},
    {CKM_SHA512, GCRY_MD_SHA512, 64},  {CKM_MD5, GCRY_MD_MD5, 16},
};
constexpr std::size_t kDigestMechanismCount =
    sizeof kDigestMechanisms / sizeof kDigestMechanisms[0];

// Key pairs are generated on the card: 1024 bits, exponent 65537.
constexpr CK_MECHANISM_TYPE kKeyPairMechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;

// Every mechanism the token lists: the signing table, the key pair
// generation, then the digests.
constexpr std::size_t kListedMechanismCount = kMechanismCount + 1 + kDigestMechanismCount;
CK_MECHANISM_TYPE listed_mechanism(std::size_t index);

// The table's row, or null.
const Mechanism* find_mechanism(CK_MECHANISM_TYPE type);
const DigestMechanism* find_digest_mechanism(CK_MECHANISM_TYPE type);

// The hash a CKM_ hash mechanism or a CKG_MGF1_ value names; kNone if none.
Hash hash_of_mechanism(CK_MECHANISM_TYPE type);
Hash hash_of_mgf(CK_RSA_PKCS_MGF_TYPE mgf);

// Checks a mechanism's parameter as the standard asks: none for the
// PKCS#1 v1.5 and raw mechanisms; for PSS a CK_RSA_PKCS_PSS_PARAMS whose
// hash is the mechanism's own (any of the five for CKM_RSA_PKCS_PSS), with
// an MGF1 hash and a salt that fit the 1024-bit key. CKR_OK and the PSS
// settings, or CKR_MECHANISM_PARAM_INVALID.
CK_RV check_mechanism_parameter(const Mechanism& mechanism, const void* parameter,
                                CK_ULONG length, PssParameters& pss);

}  // namespace p11
