/*
 * Looks up the constant tables of mechanisms.h by type or by list position, and checks a
 * mechanism's parameter. The lookups are linear scans that report a miss as null or Hash::kNone;
 * check_mechanism_parameter builds on the two hash lookups and turns such a miss into
 * CKR_MECHANISM_PARAM_INVALID. Nothing here keeps state.
 */
#include "pkcs11/mechanisms.h"

namespace p11 {
namespace {

struct HashName {
  Hash hash;
  CK_MECHANISM_TYPE mechanism;
  CK_RSA_PKCS_MGF_TYPE mgf;
};
constexpr HashName kHashNames[] = {
    {Hash::kSha1, CKM_SHA_1, CKG_MGF1_SHA1},       {Hash::kSha224, CKM_SHA224, CKG_MGF1_SHA224},
    {Hash::kSha256, CKM_SHA256, CKG_MGF1_SHA256}, {Hash::kSha384, CKM_SHA384, CKG_MGF1_SHA384},
    {Hash::kSha512, CKM_SHA512, CKG_MGF1_SHA512},
};

}  // namespace

// The index must be below kListedMechanismCount; it is not checked here. With 13 signing rows, 0
// to 12 are those rows, 13 is the key pair generation and 14 is the first digest (14 - 13 - 1 =
// 0).
CK_MECHANISM_TYPE listed_mechanism(std::size_t index) {
  if (index < kMechanismCount) return kMechanisms[index].type;
  if (index == kMechanismCount) return kKeyPairMechanism;
  return kDigestMechanisms[index - kMechanismCount - 1].type;
}

const DigestMechanism* find_digest_mechanism(CK_MECHANISM_TYPE type) {
  for (const DigestMechanism& m : kDigestMechanisms) {
    if (m.type == type) return &m;
  }
  return nullptr;
}

const Mechanism* find_mechanism(CK_MECHANISM_TYPE type) {
  for (const Mechanism& m : kMechanisms) {
    if (m.type == type) return &m;
  }
  return nullptr;
}

Hash hash_of_mechanism(CK_MECHANISM_TYPE type) {
  for (const HashName& h : kHashNames) {
    if (h.mechanism == type) return h.hash;
  }
  return Hash::kNone;
}

Hash hash_of_mgf(CK_RSA_PKCS_MGF_TYPE mgf) {
  for (const HashName& h : kHashNames) {
    if (h.mgf == mgf) return h.hash;
  }
  return Hash::kNone;
}

CK_RV check_mechanism_parameter(const Mechanism& mechanism, const void* parameter,
                                CK_ULONG length, PssParameters& pss) {
  // Written even when the check then fails, so the settings count only together with CKR_OK.
  pss = PssParameters{};
  if (mechanism.padding != Padding::kPss) {
    return parameter == nullptr && length == 0 ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
  }
  if (parameter == nullptr || length != sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  const auto* given = static_cast<const CK_RSA_PKCS_PSS_PARAMS*>(parameter);
  pss.hash = hash_of_mechanism(given->hashAlg);
  pss.mgf_hash = hash_of_mgf(given->mgf);
  pss.salt_length = given->sLen;
  if (given->sLen > kModulusBytes) return CKR_MECHANISM_PARAM_INVALID;
  if (pss.hash == Hash::kNone || pss.mgf_hash == Hash::kNone) return CKR_MECHANISM_PARAM_INVALID;
  // A mechanism that does its own hashing fixes the hash: CKM_SHA256_RSA_PKCS_PSS with hashAlg
  // CKM_SHA_1 is refused.
  if (mechanism.hash != Hash::kNone && pss.hash != mechanism.hash) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  return pss_fits(pss) ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
}

}  // namespace p11
