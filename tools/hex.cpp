/*
 * Converts between hex text and bytes. Parsing walks the text one digit pair at a time and reports
 * the first problem with its 1-based position; the length check is made on the parsed result, and
 * formatting is the inverse in lower case.
 */
#include "tools/hex.h"

namespace velkor_tool {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSeparator(char c) { return c == ' ' || c == ':' || c == '\t'; }

}  // namespace

// Empty or separator-only text succeeds with no bytes. After a failure `bytes` holds the pairs
// parsed before the error.
bool ParseHex(const std::string& text, std::vector<unsigned char>& bytes, std::string& error) {
  bytes.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    int high = HexDigitValue(text[i]);
    if (high < 0) {
      error =
          "not a hex digit: '" + std::string(1, text[i]) + "' at position " + std::to_string(i + 1);
      return false;
    }
    // Separators may stand between pairs but not inside one: "a b" fails at position 1.
    if (i + 1 >= text.size() || IsSeparator(text[i + 1])) {
      error = "odd number of hex digits (digit at position " + std::to_string(i + 1) +
              " has no partner)";
      return false;
    }
    int low = HexDigitValue(text[i + 1]);
    if (low < 0) {
      error = "not a hex digit: '" + std::string(1, text[i + 1]) + "' at position " +
              std::to_string(i + 2);
      return false;
    }
    // "5c" gives 5 * 16 + 12 = 92.
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    i += 2;
  }
  return true;
}

bool ParseHexOfLength(const std::string& text, std::size_t length,
                      std::vector<unsigned char>& bytes, std::string& error) {
  if (!ParseHex(text, bytes, error)) return false;
  if (bytes.size() != length) {
    error = "expected " + std::to_string(length) + " bytes (" + std::to_string(2 * length) +
            " hex digits), got " + std::to_string(bytes.size());
    return false;
  }
  return true;
}

std::string FormatHex(const unsigned char* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    // The high half comes first; since the byte is unsigned, the shift yields an index from 0 to
    // 15.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string FormatHex(const std::vector<unsigned char>& bytes) {
  return FormatHex(bytes.data(), bytes.size());
}

}  // namespace velkor_tool
