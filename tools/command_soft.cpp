// md5, dha, random-get and random-mix: the library's software services.
#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/pool_check.h"

namespace velkor_tool {
namespace {

// softDHA takes its length as a signed 32-bit value.
constexpr std::uint64_t kMaxDhaLength = 0x7FFFFFFF;

// The digest on the report and, with --out, as raw bytes in a file.
int ReportDigest(Invocation& invocation, Report& report, const char* name, std::size_t length,
                 const unsigned char* digest, std::size_t width) {
  report.Number("length", length);
  report.Text(name, FormatHex(digest, width));
  std::string error;
  if (!WriteOutput(invocation, "out", std::vector<unsigned char>(digest, digest + width), report,
                   error)) {
    return report.FailCheck(error);
  }
  return kExitOk;
}

}  // namespace

int RunMd5(Invocation& invocation, Report& report) {
  InputData data;
  std::string error;
  if (!InputOption(invocation, "in", kMax32BitLength,
                   "softMD5 takes a 32-bit length: longer data cannot be hashed whole", data,
                   error)) {
    return report.UsageError(error);
  }
  unsigned char digest[16];
  softMD5(data.data(), static_cast<unsigned int>(data.size()), digest);
  return ReportDigest(invocation, report, "md5", data.size(), digest, sizeof digest);
}

int RunDha(Invocation& invocation, Report& report) {
  unsigned long width = 0;
  std::string error;
  if (!NumberOption(invocation, "length", 4, 16, 16, width, error)) return report.UsageError(error);
  if (width != 16 && width != 8 && width != 4) {
    return report.UsageError("--length: 16, 8 or 4");
  }
  InputData data;
  if (!InputOption(invocation, "in", kMaxDhaLength,
                   "softDHA takes a signed 32-bit length: longer data cannot be hashed whole", data,
                   error)) {
    return report.UsageError(error);
  }
  unsigned char digest[16];
  softDHA(data.data(), static_cast<int>(data.size()), digest, static_cast<unsigned int>(width));
  return ReportDigest(invocation, report, "dha", data.size(), digest, width);
}

int RunRandomGet(Invocation&, Report& report) {
  unsigned char pool[16];
  GetRandom(pool);
  report.Text("pool", FormatHex(pool, sizeof pool));
  // GetRandom reports nothing: the fill bytes may mean that the pool could
  // not be read, which the pool file then tells.
  bool fill = true;
  for (unsigned char byte : pool) fill = fill && byte == kPoolFillByte;
  std::string reason = fill ? PoolReadReason() : std::string();
  report.Bool("pool_read", reason.empty());
  if (!reason.empty()) {
    report.Warn("the pool could not be read, these are the library's fill bytes: " + reason);
  }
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
  unsigned char before[16];
  GetRandom(before);
  SetRandom(value.data());
  // SetRandom reports nothing: read the pool back. The fill bytes, or no
  // change from a mix that should change it, mean nothing may have been
  // stored; the pool file itself then says whether and why.
  unsigned char pool[16];
  GetRandom(pool);
  bool fill = true, unchanged = true, zero = true;
  for (std::size_t i = 0; i < sizeof pool; ++i) {
    fill = fill && pool[i] == kPoolFillByte;
    unchanged = unchanged && pool[i] == before[i];
    zero = zero && value[i] == 0;
  }
  if (fill || (unchanged && !zero)) {
    std::string reason = PoolUnusableReason();
    if (!reason.empty() || !fill) {
      report.Text("pool", FormatHex(pool, sizeof pool));
      return report.FailCheck("nothing was stored: the pool is not writable here: " +
                              (reason.empty() ? std::string("the pool did not change") : reason));
    }
  }
  report.Text("mixed", FormatHex(value));
  report.Text("pool", FormatHex(pool, sizeof pool));
  return kExitOk;
}

}  // namespace velkor_tool
