// Hexadecimal text to bytes and back.
#ifndef VELKOR_TOOL_HEX_H
#define VELKOR_TOOL_HEX_H

#include <cstddef>
#include <string>
#include <vector>

namespace velkor_tool {

// Parses pairs of hex digits; spaces and colons between pairs are allowed.
// On failure returns false and says why (odd digit count, a bad character and
// where it stands).
bool ParseHex(const std::string& text, std::vector<unsigned char>& bytes, std::string& error);

// As ParseHex, and the value must be exactly `length` bytes long.
bool ParseHexOfLength(const std::string& text, std::size_t length,
                      std::vector<unsigned char>& bytes, std::string& error);

// Lower-case hex digits, no separators.
std::string FormatHex(const unsigned char* bytes, std::size_t length);
std::string FormatHex(const std::vector<unsigned char>& bytes);

}  // namespace velkor_tool

#endif
