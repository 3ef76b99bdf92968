#include "tools/key_file.h"

#include <cstdint>

#include "tools/files.h"
#include "tools/pem.h"
#include "tools/rsa_public_key.h"

namespace velkor_tool {
namespace {

constexpr std::uint64_t kMaxKeyFile = 64 * 1024;

}  // namespace

bool ReadModulusFromKeyFile(const std::string& path, std::vector<unsigned char>& modulus,
                            std::string& error) {
  std::vector<unsigned char> file, der;
  if (!ReadBoundedFile(path, kMaxKeyFile, "a public key or certificate file is smaller", file,
                       error)) {
    return false;
  }
  std::string label;
  if (LooksLikePem(file)) {
    if (!DecodePem(file, label, der, error)) {
      error = path + ": " + error;
      return false;
    }
  } else {
    der = file;
  }
  if (!FindModulusInDer(der, modulus, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace velkor_tool
