// The PKCS#1 v1.5 signature block (block type 1) a signature must carry:
// 00 01 FF..FF 00, then the digest alone or the DigestInfo of a named hash
// followed by the digest. The tool checks whole blocks; the library's
// VerifySign compares only the tail.
#ifndef VELKOR_TOOL_SIGNATURE_BLOCK_H
#define VELKOR_TOOL_SIGNATURE_BLOCK_H

#include <cstddef>
#include <string>
#include <vector>

namespace velkor_tool {

struct HashForm {
  const char* name;          // as the options take it: md5, sha1, sha256, ...
  std::size_t digest_length;
  const unsigned char* digest_info;  // the DER prefix of the DigestInfo
  std::size_t digest_info_length;
  unsigned char rsa_signature_oid;   // last arc of its ...WithRSAEncryption (1.2.840.113549.1.1.N)
};

// The hash of that name, or nullptr.
const HashForm* FindHash(const std::string& name);
// "md5, sha1, sha256, sha384 or sha512", for messages.
std::string HashNames();
// The digest of the data by that hash (MD5 through the library's softMD5,
// which takes a 32-bit length: the caller has refused longer data).
std::vector<unsigned char> HashData(const HashForm& hash, const unsigned char* data,
                                    std::size_t size);

// What follows the padding: the digest, after the DigestInfo prefix when a
// hash is named.
std::vector<unsigned char> SignedPayload(const HashForm* hash,
                                         const std::vector<unsigned char>& digest);

// Whether a decrypted signature is exactly the block for that payload: the
// padded block, or the payload itself when it fills all 128 bytes (a raw
// block, as type "1" records are signed). A driver that hands back the whole
// 128-byte result (or 127 bytes, its leading zero dropped) is checked byte
// for byte; one that hands back fewer has removed the padding itself, and
// what is left must be the payload and nothing more.
bool WholeBlockMatches(const unsigned char* decrypted, std::size_t length,
                       const std::vector<unsigned char>& payload);

}  // namespace velkor_tool

#endif
