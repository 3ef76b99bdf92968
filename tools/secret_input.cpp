/*
 * Reads a secret as one line of standard input and hides the typing when that input is a terminal.
 * ReadSecret goes straight to ReadLine when the caller asks for plain input, otherwise through
 * ReadWithoutEcho, which itself falls back to ReadLine when it finds no terminal. Prompts go to
 * standard error, so they never mix with results on standard output.
 */
#include "tools/secret_input.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace velkor_tool {
namespace {

bool ReadLine(std::string& line) {
  line.clear();
  if (!std::getline(std::cin, line)) return false;
  // getline removes only the line feed, so a line ending in CR LF would leave a stray CR as the
  // secret's last character.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

#if defined(_WIN32)
bool ReadWithoutEcho(const std::string& prompt, std::string& secret, bool& interactive) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  interactive = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
  if (!interactive) return ReadLine(secret);
  std::cerr << prompt << ": " << std::flush;
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  bool ok = ReadLine(secret);
  // Restored after a failed read too, or the console would stay without echo.
  SetConsoleMode(input, mode);
  std::cerr << std::endl;
  return ok;
}
#else
bool ReadWithoutEcho(const std::string& prompt, std::string& secret, bool& interactive) {
  termios saved{};
  interactive = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (!interactive) return ReadLine(secret);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still shows the Enter key's line break while ECHO is off, so later output starts on a
  // new line.
  quiet.c_lflag |= ECHONL;
  // Echo is off (and what was typed ahead discarded) before the prompt
  // shows: what is typed after it is never shown, and never lost.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::cerr << prompt << ": " << std::flush;
  bool ok = ReadLine(secret);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return ok;
}
#endif

}  // namespace

bool ReadSecret(const std::string& prompt, bool from_stdin, std::string& secret,
                std::string& error) {
  bool interactive = false;
  bool ok = from_stdin ? ReadLine(secret) : ReadWithoutEcho(prompt, secret, interactive);
  if (!ok) {
    error = "no input for \"" + prompt + "\" (standard input ended)";
    return false;
  }
  return true;
}

bool SecretsFromTerminal(bool from_stdin) {
  if (from_stdin) return false;
#if defined(_WIN32)
  DWORD mode = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

void ClearSecret(std::string& secret) {
  // Written through volatile because the string is cleared right after: a compiler could drop
  // plain stores that nothing reads.
  volatile char* bytes = &secret[0];
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

}  // namespace velkor_tool
