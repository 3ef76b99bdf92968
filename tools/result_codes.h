// The tool's one table of result bytes and their meanings, as the library
// header documents them.
#ifndef VELKOR_TOOL_RESULT_CODES_H
#define VELKOR_TOOL_RESULT_CODES_H

#include <cstddef>
#include <string>

namespace velkor_tool {

// Some bytes mean something else when InitComPort or CloseCom return them.
enum class ResultScope { kAnyExport, kInitComPort, kCloseCom };

struct ResultCode {
  ResultScope scope;
  unsigned char value;
  const char* name;     // the header's macro name
  const char* meaning;  // the header's meaning, in words
};

extern const ResultCode kResultCodes[];
extern const std::size_t kResultCodeCount;

// The table row for a byte in its scope, or nullptr for a driver's own code.
const ResultCode* FindResultCode(unsigned char value, ResultScope scope);

// "0x64 "d" (VK_PORT_NOT_OPEN): port not open; ..." for messages.
std::string DescribeResult(unsigned char value, ResultScope scope);

// The meaning alone; a driver's code is named as such.
std::string ResultMeaning(unsigned char value, ResultScope scope);

// "0x64".
std::string ResultByteText(unsigned char value);

}  // namespace velkor_tool

#endif
