// The modulus of a card key from a file: a public key or a certificate, PEM
// or DER (as `velkor keygen --pem` and `cert-read` write them).
#ifndef VELKOR_TOOL_KEY_FILE_H
#define VELKOR_TOOL_KEY_FILE_H

#include <string>
#include <vector>

namespace velkor_tool {

// False with error naming path when the file cannot be read or holds no
// card key.
bool ReadModulusFromKeyFile(const std::string& path, std::vector<unsigned char>& modulus,
                            std::string& error);

}  // namespace velkor_tool

#endif
