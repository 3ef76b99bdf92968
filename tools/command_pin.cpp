// pin-verify, pin-change, pin-unblock and pin-reload: the card holder's PIN.
#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/port_session.h"
#include "tools/secret_input.h"

namespace velkor_tool {
namespace {

using PinPairExport = VK_RESULT(VK_CALL*)(const unsigned char*, const unsigned char*, unsigned int);

// The pointer is valid only while the string lives unchanged. The exports get no length with it,
// so the secrets must already have been read with kPinLength.
const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Reads the two secrets (the second asked twice at a terminal), runs the
// export on the port, and clears both.
int RunWithTwoSecrets(Invocation& invocation, Report& report, const char* first_prompt,
                      const char* second_prompt, const char* call, PinPairExport function) {
  std::string first, second, error;
  // The first secret is read before the second, which fixes the line order for --pin-stdin; if the
  // first fails, the second is not asked for.
  bool ok = ReadCardSecret(invocation, first_prompt, kPinLength, first, error) &&
            ReadNewCardSecret(invocation, second_prompt, kPinLength, second, error);
  int status = kExitUsage;
  if (!ok) {
    status = report.UsageError(error);
  } else {
    // Stored rather than returned, so that both secrets are cleared below on success and failure
    // alike. The lambda refers to them by reference, so the clearing must come after the run.
    status = RunOnPort(invocation, report, [&](unsigned int port) {
      unsigned char result = function(Bytes(first), Bytes(second), port);
      if (result != VK_OK) return report.Fail(call, result);
      report.Text("result", "done");
      return kExitOk;
    });
  }
  ClearSecret(first);
  ClearSecret(second);
  return status;
}

}  // namespace

int RunPinVerify(Invocation& invocation, Report& report) {
  std::string pin, error;
  // The PIN is read before the port session, so a bad one ends as a usage error without reaching
  // the card.
  if (!ReadCardSecret(invocation, "PIN", kPinLength, pin, error)) return report.UsageError(error);
  int status = RunOnPort(invocation, report, [&](unsigned int port) {
    unsigned int pass_on = 0;  // the driver's own cell; the library never reads it
    unsigned char result = VerifyPasswd(Bytes(pin), &pass_on, port);
    if (result != VK_OK) return report.Fail("VerifyPasswd", result);
    report.Bool("verified", true);
    return kExitOk;
  });
  ClearSecret(pin);
  return status;
}

int RunPinChange(Invocation& invocation, Report& report) {
  return RunWithTwoSecrets(invocation, report, "Current PIN", "New PIN", "FAModifyPasswd",
                           &FAModifyPasswd);
}

// The code takes the place of the current PIN and is read with the same kPinLength. For a card
// issued by RunIssue it is the first six bytes of the first key value.
int RunPinUnblock(Invocation& invocation, Report& report) {
  return RunWithTwoSecrets(invocation, report, "Unblock code", "New PIN", "FAUnlockPass",
                           &FAUnlockPass);
}

// Same path with the reload code, which RunIssue takes from the second key value.
int RunPinReload(Invocation& invocation, Report& report) {
  return RunWithTwoSecrets(invocation, report, "Reload code", "New PIN", "FAreloadPass",
                           &FAreloadPass);
}

}  // namespace velkor_tool
