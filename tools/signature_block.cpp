/*
 * Builds the bytes a signature should carry and compares them with what decrypting it gave.
 * FindHash picks a row of the hash table, HashData computes the digest, and SignedPayload puts the
 * row's DigestInfo prefix before it. WholeBlockMatches then pads that payload to a full block and
 * compares, allowing for results that come back without their leading zero or without padding.
 */
#include "tools/signature_block.h"

#include <cstring>

#include "include/velkor4.h"
#include "tools/sha_digest.h"

namespace velkor_tool {
namespace {

constexpr std::size_t kBlockLength = 128;
constexpr std::size_t kMinimumFill = 8;  // PKCS#1 v1.5: at least eight FF bytes

// The DER prefixes of DigestInfo (RFC 8017, section 9.2, note 1).
const unsigned char kMd5Info[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const unsigned char kSha1Info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const unsigned char kSha256Info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const unsigned char kSha384Info[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const unsigned char kSha512Info[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// The names other than md5 must be ones that ShaDigest knows, since HashData passes them on as
// they stand.
const HashForm kHashes[] = {
    {"md5", 16, kMd5Info, sizeof(kMd5Info), 4},
    {"sha1", 20, kSha1Info, sizeof(kSha1Info), 5},
    {"sha256", 32, kSha256Info, sizeof(kSha256Info), 11},
    {"sha384", 48, kSha384Info, sizeof(kSha384Info), 12},
    {"sha512", 64, kSha512Info, sizeof(kSha512Info), 13},
};

}  // namespace

const HashForm* FindHash(const std::string& name) {
  for (const HashForm& hash : kHashes) {
    // The match is exact, so "SHA256" finds nothing. The pointer leads into a static table and
    // stays valid for the whole run; the caller does not free it.
    if (name == hash.name) return &hash;
  }
  return nullptr;
}

std::string HashNames() { return "md5, sha1, sha256, sha384 or sha512"; }

std::vector<unsigned char> HashData(const HashForm& hash, const unsigned char* data,
                                    std::size_t size) {
  std::vector<unsigned char> digest(hash.digest_length);
  if (std::strcmp(hash.name, "md5") == 0) {
    softMD5(data, static_cast<unsigned int>(size), digest.data());
  } else {
    ShaDigest(hash.name, data, size, digest);
  }
  return digest;
}

std::vector<unsigned char> SignedPayload(const HashForm* hash,
                                         const std::vector<unsigned char>& digest) {
  std::vector<unsigned char> payload;
  // Without a hash the payload is the digest alone, so the prefix step is skipped.
  if (hash != nullptr) {
    payload.assign(hash->digest_info, hash->digest_info + hash->digest_info_length);
  }
  payload.insert(payload.end(), digest.begin(), digest.end());
  return payload;
}

bool WholeBlockMatches(const unsigned char* decrypted, std::size_t length,
                       const std::vector<unsigned char>& payload) {
  unsigned char block[kBlockLength];
  // A payload of exactly 128 bytes is a raw block and gets no padding; 117 bytes is the most that
  // still leaves room for the three marker bytes and eight FF bytes.
  bool padded = payload.size() != kBlockLength;
  if (!padded) {
    std::memcpy(block, payload.data(), kBlockLength);
  } else if (payload.size() + 3 + kMinimumFill <= kBlockLength) {
    // For sha256 the payload is 19 + 32 = 51 bytes, so fill is 74: FF in bytes 2 to 75, the zero
    // at 76 and the payload from 77 to 127.
    std::size_t fill = kBlockLength - 3 - payload.size();
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, fill);
    block[2 + fill] = 0x00;
    std::memcpy(block + 3 + fill, payload.data(), payload.size());
  } else {
    // Payloads of 118 to 127 bytes, or above 128, fit neither form.
    return false;
  }
  if (length == kBlockLength) return std::memcmp(decrypted, block, kBlockLength) == 0;
  // The driver dropped the number's leading zero.
  if (length == kBlockLength - 1) {
    // A 127-byte result can only stand for a block that starts with zero; a raw block with another
    // first byte must come back whole.
    return block[0] == 0x00 && std::memcmp(decrypted, block + 1, length) == 0;
  }
  // The driver removed the padding (after checking it): the rest is the
  // payload, nothing before it.
  return padded && length == payload.size() &&
         std::memcmp(decrypted, payload.data(), length) == 0;
}

}  // namespace velkor_tool
