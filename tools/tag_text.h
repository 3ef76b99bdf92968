// Operation tags as people wrote them: --tag-text stores text padded with
// zero bytes, which the log and its backup show as text beside the hex.
#ifndef VELKOR_TOOL_TAG_TEXT_H
#define VELKOR_TOOL_TAG_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/report.h"

namespace velkor_tool {

// The tag as text when it is printable ASCII (letters, digits, punctuation,
// spaces) followed only by zero bytes; empty otherwise.
std::string TagText(const unsigned char* tag, std::size_t length);

// A tag's fields: "tag" in hex, and "tag_text" when it is text.
void AppendTagFields(std::vector<Field>& fields, const unsigned char* tag, std::size_t length);

}  // namespace velkor_tool

#endif
