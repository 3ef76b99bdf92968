// The mechanisms the token offers: one table, read by the mechanism list,
// the mechanism info, the key objects and the operations.
#pragma once

#include <cstddef>

#include "pkcs11/p11.h"
#include "pkcs11/rsa_blocks.h"

namespace p11 {

struct Mechanism {
  CK_MECHANISM_TYPE type;
  Padding padding;
  Hash hash;
};

constexpr Mechanism kMechanisms[] = {
    {CKM_RSA_PKCS, Padding::kPkcs1Type1, Hash::kNone},
    {CKM_SHA256_RSA_PKCS, Padding::kPkcs1Type1, Hash::kSha256},
    {CKM_SHA1_RSA_PKCS, Padding::kPkcs1Type1, Hash::kSha1},
    {CKM_RSA_X_509, Padding::kRaw, Hash::kNone},
};
constexpr std::size_t kMechanismCount = sizeof kMechanisms / sizeof kMechanisms[0];

// The table's row, or null.
const Mechanism* find_mechanism(CK_MECHANISM_TYPE type);

}  // namespace p11
