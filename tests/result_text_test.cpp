// The header's inline result-text helpers: every byte the library produces
// has its own name, anything else is called the driver's.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "include/velkor4.h"

namespace {

// Checks the texts that the public header gives for result bytes against a table pairing each
// library code with its name. One test walks the table and expects a distinct text starting with
// each name; the next takes the bytes outside the table and expects driver wording. Close results
// have their own function and are checked apart.
struct Named {
  VK_RESULT byte;
  const char* name;
};

// A library code missing here makes the driver-byte test fail, because that byte then counts as
// the driver's.
const Named kLibraryResults[] = {
    {VK_OK, "VK_OK"},
    {VK_PORT_NOT_OPEN, "VK_PORT_NOT_OPEN"},
    {VK_BAD_RECORD, "VK_BAD_RECORD"},
    {VK_MISMATCH, "VK_MISMATCH"},
    {VK_CERT_TOO_LONG, "VK_CERT_TOO_LONG"},
    {VK_LOG_NO_ENTRIES, "VK_LOG_NO_ENTRIES"},
    {VK_LOG_NO_HEAD, "VK_LOG_NO_HEAD"},
    {VK_LOG_COUNT_RANGE, "VK_LOG_COUNT_RANGE"},
    {VK_PIN_RESERVED, "VK_PIN_RESERVED"},
    {VK_NO_ENTRY_POINT, "VK_NO_ENTRY_POINT"},
    {VK_BAD_DRIVER_LENGTH, "VK_BAD_DRIVER_LENGTH"},
    {VK_OPEN_FAILED, "VK_OPEN_FAILED"},
    {VK_BAD_DRIVER_CALL, "VK_BAD_DRIVER_CALL"},
    {VK_NO_MEMORY, "VK_NO_MEMORY"},
};

bool StartsWith(const char* text, const std::string& prefix) {
  return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

TEST(ResultText, NamesEveryLibraryResult) {
  std::set<std::string> texts;
  for (const Named& result : kLibraryResults) {
    const char* text = VK_ResultText(result.byte);
    // The ": " ends the name, so a longer name with the same beginning does not pass.
    EXPECT_TRUE(StartsWith(text, std::string(result.name) + ": ")) << text;
    texts.insert(text);
  }
  // The set drops duplicates, so two codes sharing a text make it smaller than the table.
  EXPECT_EQ(texts.size(), sizeof kLibraryResults / sizeof kLibraryResults[0]);
}

TEST(ResultText, CallsEveryOtherByteTheDrivers) {
  std::set<int> library;
  for (const Named& result : kLibraryResults) library.insert(result.byte);
  for (int byte = 0; byte < 256; ++byte) {
    if (library.count(byte) != 0) continue;
    EXPECT_TRUE(StartsWith(VK_ResultText(static_cast<VK_RESULT>(byte)), "driver code")) << byte;
  }
}

TEST(ResultText, NamesCloseComResults) {
  EXPECT_TRUE(StartsWith(VK_CloseResultText(VK_CLOSED), "VK_CLOSED: "));
  EXPECT_TRUE(StartsWith(VK_CloseResultText(VK_CLOSE_DRIVER_FAILED), "VK_CLOSE_DRIVER_FAILED: "));
  EXPECT_TRUE(StartsWith(VK_CloseResultText(VK_CLOSE_NOT_OPEN), "VK_CLOSE_NOT_OPEN: "));
  EXPECT_STREQ(VK_CloseResultText(VK_OK), "unknown");
}

}  // namespace
