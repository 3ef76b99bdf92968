#include "tools/port_session.h"

#include <cstring>
#include <iostream>

#include "include/velkor4.h"
#include "sim/velkor_sim_status.h"
#include "tools/module_probe.h"
#include "tools/secret_input.h"

namespace velkor_tool {

bool ReadCardSecret(const Invocation& invocation, const std::string& prompt, std::size_t length,
                    std::string& secret, std::string& error) {
  const std::string rule = "exactly " + std::to_string(length) + " characters";
  // At a terminal the prompt says the rule, and a wrong entry is asked
  // again; a script gets the rule as its error at once.
  const bool terminal = SecretsFromTerminal(invocation.pin_stdin);
  const std::string shown = terminal ? prompt + " (" + rule + ")" : prompt;
  for (int attempt = 1;; ++attempt) {
    if (!ReadSecret(shown, invocation.pin_stdin, secret, error)) return false;
    if (secret.size() == length) return true;
    const std::size_t typed = secret.size();
    ClearSecret(secret);
    error = prompt + " must be " + rule;
    if (!terminal || attempt == kTerminalAttempts) return false;
    std::cerr << "velkor: " << error << ", not " << typed << "; try again" << std::endl;
  }
}

bool ReadNewCardSecret(const Invocation& invocation, const std::string& prompt, std::size_t length,
                       std::string& secret, std::string& error) {
  if (!SecretsFromTerminal(invocation.pin_stdin)) {
    return ReadCardSecret(invocation, prompt, length, secret, error);
  }
  for (int attempt = 1;; ++attempt) {
    if (!ReadCardSecret(invocation, prompt, length, secret, error)) return false;
    std::string again;
    bool read = ReadCardSecret(invocation, prompt + " again", length, again, error);
    bool same = read && again == secret;
    ClearSecret(again);
    if (same) return true;
    ClearSecret(secret);
    if (!read) return false;
    error = "the two entries differ";
    if (attempt == kTerminalAttempts) return false;
    std::cerr << "velkor: " << error << "; try again" << std::endl;
  }
}

int RunOnPort(Invocation& invocation, Report& report,
              const std::function<int(unsigned int port)>& body) {
  const unsigned int port = invocation.port;
  std::string pin;
  if (invocation.Has("with-pin")) {
    std::string error;
    // Asking before InitComPort makes a PIN of the wrong length a usage error, with no port to
    // close and nothing sent.
    if (!ReadCardSecret(invocation, "PIN", kPinLength, pin, error)) {
      return report.UsageError(error);
    }
  }
  unsigned char opened = InitComPort(port, 0);
  // Whether the port's module is the virtual card, whose own bytes the
  // tool can then explain.
  if (void* entry = LoadedModuleEntry(port, VELKOR_SIM_TRIES_ENTRY)) {
    Report::TriesFunction tries = nullptr;
    // The entry arrives as a data pointer. Copying its bytes avoids a direct cast to a function
    // pointer, which C++ supports only conditionally, and the copy needs equal sizes. The report
    // learns of the virtual card before the open result is judged, so a failed open can be
    // explained as well.
    static_assert(sizeof(tries) == sizeof(entry), "function and data pointers differ");
    std::memcpy(&tries, &entry, sizeof(tries));
    report.UseVirtualCard(port, tries);
  }
  if (opened != VK_OK) {
    ClearSecret(pin);
    int status =
        report.Fail("InitComPort(" + std::to_string(port) + ")", opened, ResultScope::kInitComPort);
    // These two results point to the module itself, so the module is examined. For other results
    // the driver's code is the explanation.
    if (opened == VK_OPEN_FAILED || opened == VK_NO_ENTRY_POINT)
      report.AddErrorDetail("module", DiagnoseModule(port));
    return status;
  }
  int status = kExitOk;
  if (!pin.empty()) {
    unsigned int pass_on = 0;  // the driver's own cell; the library never reads it
    unsigned char verified =
        VerifyPasswd(reinterpret_cast<const unsigned char*>(pin.data()), &pass_on, port);
    ClearSecret(pin);
    if (verified != VK_OK) status = report.Fail("VerifyPasswd", verified);
  }
  if (status == kExitOk) status = body(port);
  unsigned char closed = CloseCom(port);
  // Success has its own value here, VK_CLOSED. If the command has already failed, its error stays
  // the recorded one and the close failure becomes a warning.
  if (closed != VK_CLOSED) {
    if (status == kExitOk) return report.Fail("CloseCom", closed, ResultScope::kCloseCom);
    report.Warn("CloseCom then returned " + DescribeResult(closed, ResultScope::kCloseCom));
  }
  return status;
}

}  // namespace velkor_tool
