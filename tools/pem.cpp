/*
 * Converts between binary data and PEM text, in both directions. Decoding finds the first BEGIN
 * line, takes the label from it, cuts out the body up to the END line with the same label and
 * hands that to the base64 decoder. Encoding runs the other way and breaks the base64 into lines.
 * The functions share constants but no changing state, and failures come back as false with a
 * message.
 */
#include "tools/pem.h"

#include <cstddef>

namespace velkor_tool {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kBegin = "-----BEGIN ";
const std::string kEnd = "-----END ";
const std::string kDashes = "-----";

// The index in the alphabet is the six-bit value. The bound of 64 keeps the array's closing zero
// byte out of the search; a character outside the alphabet, '=' included, gives -1.
int Base64Value(char c) {
  for (int i = 0; i < 64; ++i) {
    if (kAlphabet[i] == c) return i;
  }
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool DecodeBase64(const std::string& text, std::vector<unsigned char>& bytes, std::string& error) {
  // Earlier contents are dropped at once. After a failure the vector may still hold the groups
  // decoded before the bad one, so a caller must not use it then.
  bytes.clear();
  std::string digits;
  for (char c : text) {
    if (!IsSpace(c)) digits += c;
  }
  // Whitespace is already gone here, so line breaks do not count. Empty text passes and gives
  // success with no bytes, which is why DecodePem tests for an empty result itself.
  if (digits.size() % 4 != 0) {
    error = "base64 text is not a multiple of 4 characters";
    return false;
  }
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    bool last = i + 4 == digits.size();
    int padding = 0;
    // Four characters make 24 bits, with '=' counted as six zero bits. For "TQ==" the values 19
    // and 16 give 0x4D0000; the padding of 2 then keeps just the top byte, 0x4D.
    unsigned long group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = digits[i + k];
      int value = 0;
      if (c == '=') {
        // Padding only closes the last group, and only its last one or two places.
        if (!last || k < 2 || (k == 2 && digits[i + 3] != '=')) {
          error = "misplaced '=' in base64 text";
          return false;
        }
        ++padding;
      } else {
        value = Base64Value(c);
        if (value < 0 || padding > 0) {
          error = "not a base64 character: '" + std::string(1, c) + "'";
          return false;
        }
      }
      group = (group << 6) | static_cast<unsigned long>(value);
    }
    bytes.push_back(static_cast<unsigned char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<unsigned char>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<unsigned char>(group));
  }
  return true;
}

std::string EncodeBase64(const std::vector<unsigned char>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes missing from the last group count as zero bits, and '=' takes the place of the
    // characters that would carry none of the input. A single byte 0x4D gives "TQ==".
    std::size_t left = bytes.size() - i;
    unsigned long group = static_cast<unsigned long>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<unsigned long>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// Looks for the marker anywhere in the file, so text ahead of the block is accepted. It says
// nothing about whether the block can be decoded.
bool LooksLikePem(const std::vector<unsigned char>& file) {
  std::string text(file.begin(), file.end());
  return text.find(kBegin) != std::string::npos;
}

bool DecodePem(const std::vector<unsigned char>& file, std::string& label,
               std::vector<unsigned char>& der, std::string& error) {
  std::string text(file.begin(), file.end());
  std::size_t begin = text.find(kBegin);
  if (begin == std::string::npos) {
    error = "no \"-----BEGIN\" line";
    return false;
  }
  std::size_t label_start = begin + kBegin.size();
  std::size_t label_end = text.find(kDashes, label_start);
  if (label_end == std::string::npos) {
    error = "unterminated \"-----BEGIN\" line";
    return false;
  }
  label = text.substr(label_start, label_end - label_start);
  std::size_t body_start = label_end + kDashes.size();
  // The END line must repeat the label found above, so a block of another type further on cannot
  // close this one.
  std::string end_line = kEnd + label + kDashes;
  std::size_t end = text.find(end_line, body_start);
  if (end == std::string::npos) {
    error = "no \"" + end_line + "\" line";
    return false;
  }
  std::string body = text.substr(body_start, end - body_start);
  // Header lines such as "Proc-Type: 4,ENCRYPTED" hold a colon, which base64 does not use. Testing
  // before the decoder runs gives a message about the real cause instead of a bad character.
  if (body.find(':') != std::string::npos) {
    error = "encrypted or annotated PEM blocks are not supported";
    return false;
  }
  if (!DecodeBase64(body, der, error)) return false;
  if (der.empty()) {
    error = "empty PEM block";
    return false;
  }
  return true;
}

std::string EncodePem(const std::string& label, const std::vector<unsigned char>& der) {
  std::string base64 = EncodeBase64(der);
  std::string text = kBegin + label + kDashes + "\n";
  // The last line may be shorter than 64 characters. With empty data the loop does not run and the
  // END line follows the BEGIN line directly.
  for (std::size_t i = 0; i < base64.size(); i += 64) {
    text += base64.substr(i, 64) + "\n";
  }
  return text + kEnd + label + kDashes + "\n";
}

}  // namespace velkor_tool
