// PINs and other card secrets: typed at a prompt without echo, or read one
// line at a time from standard input for scripts. Never taken from the
// command line, where other users could see them.
#ifndef VELKOR_TOOL_SECRET_INPUT_H
#define VELKOR_TOOL_SECRET_INPUT_H

#include <string>

namespace velkor_tool {

// Reads one secret. With from_stdin, or when standard input is not a
// terminal, reads the next line of standard input; otherwise shows the prompt
// on standard error and reads with echo off.
bool ReadSecret(const std::string& prompt, bool from_stdin, std::string& secret,
                std::string& error);

// True when secrets would be typed at a terminal (so worth asking twice).
bool SecretsFromTerminal(bool from_stdin);

// Overwrites a secret before its memory is released.
void ClearSecret(std::string& secret);

}  // namespace velkor_tool

#endif
