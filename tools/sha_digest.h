// SHA-1 and SHA-2 (FIPS 180-4) for the tool's signatures that others check:
// sign --hash and csr. The library itself offers only MD5 and its own DHA.
#ifndef VELKOR_TOOL_SHA_DIGEST_H
#define VELKOR_TOOL_SHA_DIGEST_H

#include <cstddef>
#include <string>
#include <vector>

namespace velkor_tool {

// The digest of data by the hash of that name (sha1, sha256, sha384,
// sha512); false for another name.
bool ShaDigest(const std::string& name, const unsigned char* data, std::size_t size,
               std::vector<unsigned char>& digest);

}  // namespace velkor_tool

#endif
