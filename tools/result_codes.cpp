// Result bytes as include/velkor4.h documents them. The macros themselves fill
// the value column, so a renumbered code cannot drift from the header.
#include "tools/result_codes.h"

#include <cstdio>

#include "include/velkor4.h"

namespace velkor_tool {

// A row counts for its own scope alone, and there is no fallback from the narrower scopes to
// kAnyExport. That is why VK_OK and VK_NO_ENTRY_POINT also have rows under kInitComPort. A code
// that must be recognised in a further scope needs a row there too, and its meaning can then be
// worded for that call.
const ResultCode kResultCodes[] = {
    {ResultScope::kAnyExport, VK_OK, "VK_OK", "success"},
    {ResultScope::kAnyExport, VK_PORT_NOT_OPEN, "VK_PORT_NOT_OPEN",
     "port not open; also: no certificate stored in the file"},
    {ResultScope::kAnyExport, VK_BAD_RECORD, "VK_BAD_RECORD",
     "record type not \"1\" or \"2\", data too long for type \"1\", or TM data shorter than 6 "
     "bytes"},
    {ResultScope::kAnyExport, VK_MISMATCH, "VK_MISMATCH",
     "signature tail differs from the digest; or certificate slice outside the body"},
    {ResultScope::kAnyExport, VK_CERT_TOO_LONG, "VK_CERT_TOO_LONG",
     "certificate body longer than 1022 bytes"},
    {ResultScope::kAnyExport, VK_LOG_NO_ENTRIES, "VK_LOG_NO_ENTRIES",
     "the card log has a head but no entries"},
    {ResultScope::kAnyExport, VK_LOG_NO_HEAD, "VK_LOG_NO_HEAD", "the card log has no head"},
    {ResultScope::kAnyExport, VK_LOG_COUNT_RANGE, "VK_LOG_COUNT_RANGE",
     "log count outside 3 to 253"},
    {ResultScope::kAnyExport, VK_PIN_RESERVED, "VK_PIN_RESERVED",
     "new PIN refused as a reserved value"},
    {ResultScope::kAnyExport, VK_NO_ENTRY_POINT, "VK_NO_ENTRY_POINT",
     "the port's driver module lacks the entry point that the operation needs; nothing sent"},
    {ResultScope::kAnyExport, VK_BAD_DRIVER_LENGTH, "VK_BAD_DRIVER_LENGTH",
     "the driver reported a length that does not fit the fixed buffer; nothing copied past it"},
    {ResultScope::kAnyExport, VK_BAD_DRIVER_CALL, "VK_BAD_DRIVER_CALL",
     "the driver's entry point was built for another argument count (32-bit Windows)"},
    {ResultScope::kAnyExport, VK_NO_MEMORY, "VK_NO_MEMORY",
     "the library could not get the memory the call needs; nothing sent"},
    {ResultScope::kInitComPort, VK_OK, "VK_OK", "success"},
    {ResultScope::kInitComPort, VK_OPEN_FAILED, "VK_OPEN_FAILED",
     "module not loadable, port above 99, no memory, or no free port entry"},
    {ResultScope::kInitComPort, VK_NO_ENTRY_POINT, "VK_NO_ENTRY_POINT",
     "the port's driver module lacks an entry point that opening needs; nothing sent"},
    {ResultScope::kCloseCom, VK_CLOSED, "VK_CLOSED", "closed"},
    {ResultScope::kCloseCom, VK_CLOSE_DRIVER_FAILED, "VK_CLOSE_DRIVER_FAILED",
     "closed, but the driver's closecom failed"},
    {ResultScope::kCloseCom, VK_CLOSE_NOT_OPEN, "VK_CLOSE_NOT_OPEN",
     "port not open; driver not called"},
};
// Derived from the array, so adding a row needs no change here.
const std::size_t kResultCodeCount = sizeof(kResultCodes) / sizeof(kResultCodes[0]);

// Returns the first row that matches both scope and value, or nullptr for a byte the table does
// not know in that scope. The pointer leads into the constant table, so it stays valid and must
// not be freed.
const ResultCode* FindResultCode(unsigned char value, ResultScope scope) {
  for (const ResultCode& code : kResultCodes) {
    if (code.scope == scope && code.value == value) return &code;
  }
  return nullptr;
}

std::string ResultByteText(unsigned char value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Gives a text for any byte, so callers need no null check. A byte without a row is put down to
// the driver: to InitCommA when the port was being opened, and otherwise to the card driver in
// general, which includes kCloseCom.
std::string ResultMeaning(unsigned char value, ResultScope scope) {
  const ResultCode* code = FindResultCode(value, scope);
  if (code != nullptr) return code->meaning;
  if (scope == ResultScope::kInitComPort) return "the driver's InitCommA code";
  return "the card driver's own code";
}

// Builds one line from the byte, its character, its name and its meaning, leaving out the parts
// that do not apply. A byte 0x41 without a row under kAnyExport gives 0x41 "A": the card driver's
// own code. The character range leaves out the space, control characters and bytes from 0x7F up,
// which would not show clearly in a message.
std::string DescribeResult(unsigned char value, ResultScope scope) {
  std::string text = ResultByteText(value);
  // Most results are ASCII letters and digits; show the character too.
  if (value >= 0x21 && value < 0x7F) {
    text += " \"";
    text += static_cast<char>(value);
    text += "\"";
  }
  const ResultCode* code = FindResultCode(value, scope);
  if (code != nullptr) {
    text += " (";
    text += code->name;
    text += ")";
  }
  return text + ": " + ResultMeaning(value, scope);
}

}  // namespace velkor_tool
