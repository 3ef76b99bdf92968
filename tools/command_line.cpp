#include "tools/command_line.h"

#include <cstdio>
#include <iostream>

namespace velkor_tool {
namespace {

// Options that every subcommand takes.
const OptionSpec kPortOptions[] = {
    {"port", "N", "port number 0-99 (default 40: the virtual card)"},
    {"with-pin", nullptr, "verify the card holder's PIN (VerifyPasswd) before the operation"},
};
const OptionSpec kCommonOptions[] = {
    {"pin-stdin", nullptr, "read PINs from standard input, one line each, without a prompt"},
    {"json", nullptr, "print the result as one JSON object"},
    {"help", nullptr, "show this help"},
};

const OptionSpec* FindOption(const CommandSpec& command, const std::string& name) {
  for (const OptionSpec& option : command.options) {
    if (name == option.name) return &option;
  }
  if (command.uses_port) {
    for (const OptionSpec& option : kPortOptions) {
      if (name == option.name) return &option;
    }
  }
  for (const OptionSpec& option : kCommonOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

void PrintOption(const OptionSpec& option) {
  std::string left = std::string("--") + option.name;
  if (option.argument != nullptr) left += std::string(" ") + option.argument;
  std::printf("  %-24s %s\n", left.c_str(), option.help);
}

}  // namespace

bool ParseNumber(const std::string& text, unsigned long low, unsigned long high,
                 unsigned long& value, std::string& error) {
  bool digits_only = !text.empty() && text.size() <= 9;
  for (char c : text) digits_only = digits_only && c >= '0' && c <= '9';
  if (!digits_only) {
    error = "not a decimal number: \"" + text + "\"";
    return false;
  }
  value = std::stoul(text);
  if (value < low || value > high) {
    error = text + " is outside " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  return true;
}

bool ParseCommandLine(const CommandSpec& command, int argc, char** argv, int first,
                      Invocation& invocation, std::string& error) {
  invocation.command = &command;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      invocation.positionals.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::string value;
    bool inline_value = false;
    std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      inline_value = true;
    }
    const OptionSpec* option = FindOption(command, name);
    if (option == nullptr) {
      error = "unknown option --" + name + " (see velkor " + command.name + " --help)";
      return false;
    }
    if (option->argument == nullptr) {
      if (inline_value) {
        error = "--" + name + " takes no value";
        return false;
      }
      invocation.flags.insert(name);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        error = "--" + name + " needs a value (" + option->argument + ")";
        return false;
      }
      value = argv[++i];
    }
    invocation.values[name] = value;
  }
  // Commands take at most the one argument that their usage line names.
  std::size_t allowed = *command.arguments != '\0' ? 1 : 0;
  if (invocation.positionals.size() > allowed) {
    error = "unexpected argument \"" + invocation.positionals[allowed] + "\" (see velkor " +
            command.name + " --help)";
    return false;
  }
  invocation.help = invocation.flags.count("help") != 0;
  invocation.json = invocation.flags.count("json") != 0;
  invocation.pin_stdin = invocation.flags.count("pin-stdin") != 0;
  if (invocation.Has("port")) {
    unsigned long port = 0;
    if (!ParseNumber(invocation.Value("port"), 0, 99, port, error)) {
      error = "--port: " + error;
      return false;
    }
    invocation.port = static_cast<unsigned>(port);
  }
  return true;
}

void PrintCommandHelp(const CommandSpec& command) {
  std::printf("usage: velkor %s [options]%s%s\n\n%s\n\noptions:\n", command.name,
              *command.arguments != '\0' ? " " : "", command.arguments, command.summary);
  for (const OptionSpec& option : command.options) PrintOption(option);
  if (command.uses_port) {
    for (const OptionSpec& option : kPortOptions) PrintOption(option);
  }
  for (const OptionSpec& option : kCommonOptions) PrintOption(option);
  std::printf("\nexample:\n  %s\n", command.example);
}

void PrintToolHelp(const std::vector<CommandSpec>& commands) {
  std::printf(
      "usage: velkor COMMAND [options]\n\n"
      "Issues, inspects and uses cards through the VELKOR4 library. Commands that\n"
      "use a card open --port (default 40, the virtual card) and close it again.\n"
      "PINs are read at a prompt without echo, or from standard input.\n\n"
      "commands:\n");
  for (const CommandSpec& command : commands) {
    std::printf("  %-14s %s\n", command.name, command.summary);
  }
  std::printf(
      "\n'velkor COMMAND --help' shows a command's options and an example.\n"
      "Exit status: 0 success, 1 the library or card refused (the result byte is named),\n"
      "2 bad arguments or input.\n");
}

}  // namespace velkor_tool
