// md5, dha, random-get and random-mix: the library's software services.
#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/hex.h"
#include "tools/option_values.h"

namespace velkor_tool {

int RunMd5(Invocation& invocation, Report& report) {
  std::vector<unsigned char> data;
  std::string error;
  if (!InputOption(invocation, "in", data, error)) return report.UsageError(error);
  unsigned char digest[16];
  softMD5(data.data(), static_cast<unsigned int>(data.size()), digest);
  report.Number("length", data.size());
  report.Text("md5", FormatHex(digest, sizeof digest));
  return kExitOk;
}

int RunDha(Invocation& invocation, Report& report) {
  std::vector<unsigned char> data;
  unsigned long width = 0;
  std::string error;
  if (!NumberOption(invocation, "length", 4, 16, 16, width, error) ||
      !InputOption(invocation, "in", data, error)) {
    return report.UsageError(error);
  }
  if (width != 16 && width != 8 && width != 4) {
    return report.UsageError("--length: 16, 8 or 4");
  }
  if (data.size() > 0x7FFFFFFF) return report.UsageError("input too long for softDHA");
  unsigned char digest[16];
  softDHA(data.data(), static_cast<int>(data.size()), digest, static_cast<unsigned int>(width));
  report.Number("length", data.size());
  report.Text("dha", FormatHex(digest, width));
  return kExitOk;
}

int RunRandomGet(Invocation&, Report& report) {
  unsigned char pool[16];
  GetRandom(pool);
  report.Text("pool", FormatHex(pool, sizeof pool));
  return kExitOk;
}

int RunRandomMix(Invocation& invocation, Report& report) {
  std::vector<unsigned char> value;
  std::string error;
  std::string text = invocation.Has("value")          ? invocation.Value("value")
                     : invocation.positionals.empty() ? ""
                                                      : invocation.positionals[0];
  if (text.empty()) return report.UsageError("give 16 bytes to mix in as hex (--value HEX)");
  if (!ParseHexOfLength(text, 16, value, error)) return report.UsageError("value: " + error);
  SetRandom(value.data());
  unsigned char pool[16];
  GetRandom(pool);
  report.Text("mixed", FormatHex(value));
  report.Text("pool", FormatHex(pool, sizeof pool));
  return kExitOk;
}

}  // namespace velkor_tool
