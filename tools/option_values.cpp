/*
 * Turns parsed command-line options into checked values, or into a false return with a message.
 * Hex and number values go to the shared parsers, and a parser's message is passed on with the
 * option's name put in front of it. The operation tag either takes the same hex path or is padded
 * from plain text. Input data falls back from the named option to the first positional argument
 * and then to "-". No state is kept between calls.
 */
#include "tools/option_values.h"

#include "tools/files.h"
#include "tools/hex.h"

namespace velkor_tool {

bool RequiredOption(const Invocation& invocation, const std::string& name, std::string& error) {
  if (invocation.Has(name)) return true;
  error = "--" + name + " is required";
  return false;
}

bool HexOption(const Invocation& invocation, const std::string& name, std::size_t length,
               std::vector<unsigned char>& bytes, std::string& error) {
  if (!RequiredOption(invocation, name, error)) return false;
  if (!ParseHexOfLength(invocation.Value(name), length, bytes, error)) {
    error = "--" + name + ": " + error;
    return false;
  }
  return true;
}

// An absent option is not an error. The fallback is stored without a check against low and high,
// so the caller must pass one that it can use.
bool NumberOption(const Invocation& invocation, const std::string& name, unsigned long low,
                  unsigned long high, unsigned long fallback, unsigned long& value,
                  std::string& error) {
  if (!invocation.Has(name)) {
    value = fallback;
    return true;
  }
  if (!ParseNumber(invocation.Value(name), low, high, value, error)) {
    error = "--" + name + ": " + error;
    return false;
  }
  return true;
}

bool TagOption(const Invocation& invocation, std::vector<unsigned char>& tag, std::string& error) {
  // The two answers are equal both when neither option is given and when both are, so one test
  // refuses the two cases.
  if (invocation.Has("tag") == invocation.Has("tag-text")) {
    error = "give the operation tag as --tag HEX (17 bytes) or --tag-text TEXT (up to 17)";
    return false;
  }
  if (invocation.Has("tag")) return HexOption(invocation, "tag", kTagLength, tag, error);
  std::string text = invocation.Value("tag-text");
  if (text.size() > kTagLength) {
    error = "--tag-text: at most 17 characters, got " + std::to_string(text.size());
    return false;
  }
  tag.assign(text.begin(), text.end());
  // The text "AB" becomes 0x41 0x42 and then 15 zero bytes; a text of 17 characters gets no
  // padding.
  tag.resize(kTagLength, 0);
  return true;
}

bool InputOption(const Invocation& invocation, const std::string& name, std::uint64_t limit,
                 const std::string& what, InputData& data, std::string& error) {
  std::string path = invocation.Value(name);
  if (path.empty()) path = invocation.positionals.empty() ? "-" : invocation.positionals[0];
  return data.Open(path, limit, what, error);
}

}  // namespace velkor_tool
