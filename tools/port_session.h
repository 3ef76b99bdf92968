// One port for the length of one command: InitComPort before, CloseCom after.
#ifndef VELKOR_TOOL_PORT_SESSION_H
#define VELKOR_TOOL_PORT_SESSION_H

#include <functional>
#include <string>

#include "tools/command_line.h"
#include "tools/report.h"

namespace velkor_tool {

constexpr std::size_t kPinLength = 6;

// Opens invocation.port, presents the PIN first when --with-pin is given,
// runs body(port), and closes the port whatever body returned. A CloseCom
// that fails after a successful body fails the command too.
int RunOnPort(Invocation& invocation, Report& report,
              const std::function<int(unsigned int port)>& body);

// Reads a secret of exactly `length` characters (see secret_input.h). At a
// terminal the prompt names the length and a wrong entry is asked again
// (kTerminalAttempts in all).
constexpr int kTerminalAttempts = 3;
bool ReadCardSecret(const Invocation& invocation, const std::string& prompt, std::size_t length,
                    std::string& secret, std::string& error);
// A new secret: at a terminal typed twice, and both asked again when they
// differ.
bool ReadNewCardSecret(const Invocation& invocation, const std::string& prompt, std::size_t length,
                       std::string& secret, std::string& error);

}  // namespace velkor_tool

#endif
