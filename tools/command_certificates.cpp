// cert-write and cert-read: certificate files of the card (DER or PEM in, DER out).
#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/pem.h"
#include "tools/port_session.h"

namespace velkor_tool {
namespace {

// Bounds the body on the way in and sizes the read buffer on the way out. The messages below spell
// out 1022 as text and have to change with it.
constexpr std::size_t kBodyCapacity = 1022;
// The PEM form of the largest body, with room for its lines and label.
constexpr std::uint64_t kMaxPemInput = 4096;

}  // namespace

// Checks the input in full before RunOnPort is called, so a bad file or option ends as a usage
// error without a WriteCER.
int RunCertWrite(Invocation& invocation, Report& report) {
  unsigned long file = 0;
  std::vector<unsigned char> input, body;
  std::string error;
  if (!NumberOption(invocation, "file", 0, 255, 4, file, error) ||
      !RequiredOption(invocation, "in", error) ||
      !ReadBoundedFile(invocation.Value("in"), kMaxPemInput,
                       "a card file holds a certificate of at most 1022 bytes", input, error)) {
    return report.UsageError(error);
  }
  std::string format = "DER";
  if (LooksLikePem(input)) {
    std::string label;
    if (!DecodePem(input, label, body, error)) {
      return report.UsageError(invocation.Value("in") + ": " + error);
    }
    format = "PEM (" + label + ")";
  } else {
    body = input;
  }
  // Catches an empty file and a PEM block with an empty body alike, and must stay ahead of the
  // look at body[0] below.
  if (body.empty()) {
    return report.UsageError(invocation.Value("in") +
                             ": no certificate in it (empty); the stored one is kept");
  }
  // The read limit above is sized for PEM, so a DER file of 2000 bytes gets past it and is stopped
  // here.
  if (body.size() > kBodyCapacity) {
    return report.UsageError(invocation.Value("in") + ": a certificate of " +
                             std::to_string(body.size()) +
                             " bytes; a card file holds at most 1022 bytes");
  }
  // A DER certificate starts with a SEQUENCE; anything else is stored as
  // given, since the card file frames opaque bytes, but the user is told.
  if (body[0] != 0x30) {
    report.Warn("the input does not start like a DER certificate; stored as it is");
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    // The casts lose nothing: file is at most 255 and the body at most 1022 bytes by now.
    unsigned char result = WriteCER(static_cast<unsigned int>(file),
                                    static_cast<unsigned int>(body.size()), body.data(), port);
    if (result != VK_OK) return report.Fail("WriteCER", result);
    report.Number("file", file);
    report.Text("format", format);
    report.Number("length", body.size());
    return kExitOk;
  });
}

int RunCertRead(Invocation& invocation, Report& report) {
  unsigned long file = 0;
  std::string error;
  if (!NumberOption(invocation, "file", 0, 255, 4, file, error)) return report.UsageError(error);
  return RunOnPort(invocation, report, [&](unsigned int port) {
    // The length is known only after the call, so the buffer starts at full capacity and is cut to
    // what ReadCER reports.
    std::vector<unsigned char> body(kBodyCapacity);
    unsigned int length = 0;
    unsigned char result = ReadCER(static_cast<unsigned int>(file), &length, body.data(), port);
    if (result != VK_OK) return report.Fail("ReadCER", result);
    body.resize(length);
    report.Number("file", file);
    report.Number("length", length);
    // With --out the bytes go to the file and the report carries no hex dump; a failed write is
    // reported as a failed check although the card was read.
    if (invocation.Has("out")) {
      std::string write_error;
      if (!WriteOutput(invocation, "out", body, report, write_error)) {
        return report.FailCheck(write_error);
      }
    } else {
      report.Text("body", FormatHex(body));
    }
    return kExitOk;
  });
}

}  // namespace velkor_tool
