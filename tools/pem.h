// PEM armour: base64 between "-----BEGIN label-----" and "-----END label-----".
#ifndef VELKOR_TOOL_PEM_H
#define VELKOR_TOOL_PEM_H

#include <string>
#include <vector>

namespace velkor_tool {

bool LooksLikePem(const std::vector<unsigned char>& file);

// Decodes the first PEM block of the file. `label` receives its label
// ("CERTIFICATE", "PUBLIC KEY", ...).
bool DecodePem(const std::vector<unsigned char>& file, std::string& label,
               std::vector<unsigned char>& der, std::string& error);

std::string EncodePem(const std::string& label, const std::vector<unsigned char>& der);

// Strict base64: the standard alphabet, '=' padding, whitespace ignored.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>& bytes, std::string& error);
std::string EncodeBase64(const std::vector<unsigned char>& bytes);

}  // namespace velkor_tool

#endif
