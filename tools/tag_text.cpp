/*
 * Decides whether a tag's bytes can be shown as text, and adds the text beside the hex only when
 * they can.
 */
#include "tools/tag_text.h"

#include "tools/hex.h"

namespace velkor_tool {

// "PAYMENT-0001" in 17 bytes gives end = 12 and five zeros, so it is text. 'A', 0, 'B' is not,
// because a byte after the first zero is set.
std::string TagText(const unsigned char* tag, std::size_t length) {
  std::size_t end = 0;
  while (end < length && tag[end] != 0) ++end;
  if (end == 0) return std::string();
  for (std::size_t i = 0; i < end; ++i) {
    if (tag[i] < 0x20 || tag[i] > 0x7E) return std::string();
  }
  for (std::size_t i = end; i < length; ++i) {
    if (tag[i] != 0) return std::string();
  }
  // A tag that fills its whole length has no closing zero, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(tag), end);
}

void AppendTagFields(std::vector<Field>& fields, const unsigned char* tag, std::size_t length) {
  fields.push_back({"tag", FormatHex(tag, length), true});
  std::string text = TagText(tag, length);
  if (!text.empty()) fields.push_back({"tag_text", text, true});
}

}  // namespace velkor_tool
