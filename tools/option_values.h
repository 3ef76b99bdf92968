// Option values checked and converted: hex of a fixed length, numbers,
// operation tags, input files. Each returns false with a message that names
// the option.
#ifndef VELKOR_TOOL_OPTION_VALUES_H
#define VELKOR_TOOL_OPTION_VALUES_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/files.h"

namespace velkor_tool {

constexpr std::size_t kTagLength = 17;

bool HexOption(const Invocation& invocation, const std::string& name, std::size_t length,
               std::vector<unsigned char>& bytes, std::string& error);
bool NumberOption(const Invocation& invocation, const std::string& name, unsigned long low,
                  unsigned long high, unsigned long fallback, unsigned long& value,
                  std::string& error);
bool RequiredOption(const Invocation& invocation, const std::string& name, std::string& error);
// The 17-byte operation tag from --tag HEX or --tag-text TEXT (zero-padded).
bool TagOption(const Invocation& invocation, std::vector<unsigned char>& tag, std::string& error);
// The contents of the file named by the option, or of the first positional
// argument, or of standard input.
// At most `limit` bytes; `what` says why in the message for a longer input.
bool InputOption(const Invocation& invocation, const std::string& name, std::uint64_t limit,
                 const std::string& what, InputData& data, std::string& error);

}  // namespace velkor_tool

#endif
