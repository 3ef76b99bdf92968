#include "tools/certificate_request.h"

#include <cstddef>
#include <initializer_list>
#include <string>

namespace velkor_tool {
namespace {

// DER: a tag, the length (short or long form), the content.
std::vector<unsigned char> Der(unsigned char tag, const std::vector<unsigned char>& content) {
  std::vector<unsigned char> out{tag};
  std::size_t length = content.size();
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
  } else {
    std::vector<unsigned char> digits;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
      digits.insert(digits.begin(), static_cast<unsigned char>(rest & 0xFF));
    }
    out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<unsigned char> Joined(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kUtf8String = 0x0C;
constexpr unsigned char kPrintableString = 0x13;
constexpr unsigned char kIa5String = 0x16;

struct NameAttribute {
  const char* key;
  std::vector<unsigned char> oid;
  unsigned char string_tag;
  std::size_t max_length;  // the upper bounds of RFC 5280's appendix A
};

const NameAttribute kNameAttributes[] = {
    {"CN", {0x55, 0x04, 0x03}, kUtf8String, 64},
    {"C", {0x55, 0x04, 0x06}, kPrintableString, 2},
    {"L", {0x55, 0x04, 0x07}, kUtf8String, 128},
    {"ST", {0x55, 0x04, 0x08}, kUtf8String, 128},
    {"O", {0x55, 0x04, 0x0A}, kUtf8String, 64},
    {"OU", {0x55, 0x04, 0x0B}, kUtf8String, 64},
    {"emailAddress", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, kIa5String, 255},
};

bool Printable(const std::string& text, unsigned char tag) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
    if (tag != kUtf8String && c >= 0x80) return false;
  }
  if (tag == kPrintableString) {
    for (char c : text) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
  }
  return true;
}

}  // namespace

bool BuildSubjectName(const std::string& subject, std::vector<unsigned char>& name,
                      std::string& error) {
  if (subject.empty() || subject[0] != '/') {
    error = "--subject: write it as /CN=name/O=organisation";
    return false;
  }
  // Split at unescaped slashes.
  std::vector<std::string> parts(1);
  for (std::size_t i = 1; i < subject.size(); ++i) {
    if (subject[i] == '\\' && i + 1 < subject.size()) {
      parts.back() += subject[++i];
    } else if (subject[i] == '/') {
      parts.emplace_back();
    } else {
      parts.back() += subject[i];
    }
  }
  std::vector<unsigned char> sequence;
  for (const std::string& part : parts) {
    std::size_t equals = part.find('=');
    std::string key = part.substr(0, equals);
    const NameAttribute* attribute = nullptr;
    for (const NameAttribute& known : kNameAttributes) {
      if (key == known.key) attribute = &known;
    }
    if (equals == std::string::npos || attribute == nullptr) {
      error = "--subject: \"" + part + "\" is not one of CN=, O=, OU=, C=, L=, ST=, emailAddress=";
      return false;
    }
    std::string value = part.substr(equals + 1);
    if (value.empty() || value.size() > attribute->max_length ||
        !Printable(value, attribute->string_tag)) {
      error = "--subject: " + key + " takes 1 to " + std::to_string(attribute->max_length) +
              (attribute->string_tag == kPrintableString ? " letters"
               : attribute->string_tag == kIa5String    ? " ASCII characters"
                                                        : " characters, no control characters");
      return false;
    }
    std::vector<unsigned char> text(value.begin(), value.end());
    std::vector<unsigned char> pair =
        Der(kSequence, Joined({Der(kOid, attribute->oid), Der(attribute->string_tag, text)}));
    std::vector<unsigned char> rdn = Der(kSet, pair);
    sequence.insert(sequence.end(), rdn.begin(), rdn.end());
  }
  name = Der(kSequence, sequence);
  return true;
}

std::vector<unsigned char> BuildRequestInfo(const std::vector<unsigned char>& name,
                                            const std::vector<unsigned char>& public_key) {
  const std::vector<unsigned char> version = {0x02, 0x01, 0x00};
  const std::vector<unsigned char> no_attributes = {0xA0, 0x00};
  return Der(kSequence, Joined({version, name, public_key, no_attributes}));
}

std::vector<unsigned char> BuildRequest(const std::vector<unsigned char>& request_info,
                                        unsigned char rsa_signature_oid,
                                        const std::vector<unsigned char>& signature) {
  std::vector<unsigned char> oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01,
                                    rsa_signature_oid};
  std::vector<unsigned char> algorithm = Der(kSequence, Joined({Der(kOid, oid), {0x05, 0x00}}));
  std::vector<unsigned char> bits = {0x00};  // no unused bits
  bits.insert(bits.end(), signature.begin(), signature.end());
  return Der(kSequence, Joined({request_info, algorithm, Der(0x03, bits)}));
}

}  // namespace velkor_tool
