/*
 * Turns the words after a subcommand into an Invocation, builds the help texts from the same
 * option tables, and carries output files from opening to writing. ParseCommandLine looks up each
 * option with FindOption and fills the values, flags and positionals that commands query later.
 * OpenOutputs relies on that result, including the json flag, and stores opened files in the
 * Invocation; WriteOutput later commits bytes to them by option name. An output option therefore
 * needs both an entry in a command's options and a row in kOutputOptions.
 */
#include "tools/command_line.h"

#include <cstdio>
#include <iostream>

#include "tools/report.h"

namespace velkor_tool {
namespace {

// Options that every subcommand takes.
const OptionSpec kPortOptions[] = {
    {"port", "N", "port number 0-99 (default 40: the virtual card)"},
    {"with-pin", nullptr, "verify the card holder's PIN (VerifyPasswd) before the operation"},
};
// Looked up for each command, whereas kPortOptions counts only for commands with uses_port set.
const OptionSpec kCommonOptions[] = {
    {"pin-stdin", nullptr, "read PINs from standard input, one line each, without a prompt"},
    {"json", nullptr, "print the result as one JSON object"},
    {"help", nullptr, "show this help (also -h)"},
};

// The flag is passed on to OutputFile::Open and also rules out "-", so such an output cannot go to
// standard output.
struct OutputOption {
  const char* name;
  bool exclusive_private;
};
const OutputOption kOutputOptions[] = {
    {"out", false}, {"pem", false}, {"der", false}, {"data-out", false}, {"codes-out", true},
};

// The command's own options are searched first and win over a port or common option of the same
// name. The pointer leads into the command or a static table, so it is valid only as long as the
// command is.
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

std::string OptionLine(const OptionSpec& option) {
  std::string left = std::string("--") + option.name;
  if (option.argument != nullptr) left += std::string(" ") + option.argument;
  char line[512];
  // The left column is padded to 24 characters: "--port N" has 8 and gets 16 spaces. A longer one
  // pushes the help text to the right, and snprintf cuts a line that exceeds the buffer.
  std::snprintf(line, sizeof line, "  %-24s %s\n", left.c_str(), option.help);
  return line;
}

}  // namespace

bool ParseNumber(const std::string& text, unsigned long low, unsigned long high,
                 unsigned long& value, std::string& error) {
  // Nine digits at most keep the value at or below 999999999, which fits even a 32-bit unsigned
  // long, so std::stoul cannot throw. Signs, spaces and empty text are refused; leading zeros
  // pass, so "007" is 7.
  bool digits_only = !text.empty() && text.size() <= 9;
  for (char c : text) digits_only = digits_only && c >= '0' && c <= '9';
  if (!digits_only) {
    error = "not a decimal number: \"" + text + "\"";
    return false;
  }
  // Stored before the range test, so after a false return the caller must not use the value.
  value = std::stoul(text);
  if (value < low || value > high) {
    error = text + " is outside " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  return true;
}

bool ParseCommandLine(const CommandSpec& command, int argc, char** argv, int first,
                      Invocation& invocation, std::string& error) {
  // Only the address is kept: the CommandSpec must outlive the Invocation.
  invocation.command = &command;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "-h") word = "--help";
    // "-", "--" and "-x" count as positional arguments; "--" does not end the options.
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      invocation.positionals.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::string value;
    bool inline_value = false;
    // Only the first "=" splits, so "--subject=CN=Test" gives the name "subject" and the value
    // "CN=Test". "--out=" gives an empty value, which still counts as given.
    std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      inline_value = true;
    }
    const OptionSpec* option = FindOption(command, name);
    if (option == nullptr) {
      error = "unknown option --" + name + " (see velkor " + command.name + " --help)";
      // The option people reach for first: say where a PIN goes instead.
      if (name == "pin" || name == "pin-value") {
        error += std::string(": a PIN is never taken from the command line, where other users "
                             "can read it; velkor asks for it at the terminal, or reads it from "
                             "standard input with --pin-stdin: printf '%s\\n' \"$PIN\" | velkor ") +
                 command.name + " --pin-stdin";
        // A card command other than the PIN commands presents it with --with-pin.
        if (command.uses_port && std::string(command.name).compare(0, 4, "pin-") != 0)
          error += " --with-pin";
      }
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
      // The next word is taken whatever it looks like: "--out --json" names a file "--json" and
      // does not set the flag. The increment keeps the loop from reading the word again.
      value = argv[++i];
    }
    // A repeated option replaces the earlier value.
    invocation.values[name] = value;
  }
  // Commands take at most the one argument that their usage line names.
  std::size_t allowed = *command.arguments != '\0' ? 1 : 0;
  // The index of the first surplus word equals the number allowed: with none allowed,
  // positionals[0] is named in the message.
  if (invocation.positionals.size() > allowed) {
    error = "unexpected argument \"" + invocation.positionals[allowed] + "\" (see velkor " +
            command.name + " --help)";
    return false;
  }
  // Reached only when the words above parsed, so --help next to an unknown option still ends in
  // the error.
  invocation.help = invocation.flags.count("help") != 0;
  invocation.json = invocation.flags.count("json") != 0;
  invocation.pin_stdin = invocation.flags.count("pin-stdin") != 0;
  // Without --port the Invocation keeps its default of 40.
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

// Walks the tables in the order FindOption searches them, with the same uses_port condition, so
// the help lists what the parser accepts.
std::string CommandHelpText(const CommandSpec& command) {
  std::string text = std::string("usage: velkor ") + command.name + " [options]" +
                     (*command.arguments != '\0' ? " " : "") + command.arguments + "\n\n" +
                     command.summary + "\n\noptions:\n";
  for (const OptionSpec& option : command.options) text += OptionLine(option);
  if (command.uses_port) {
    for (const OptionSpec& option : kPortOptions) text += OptionLine(option);
  }
  for (const OptionSpec& option : kCommonOptions) text += OptionLine(option);
  return text + "\nexample:\n  " + command.example + "\n";
}

std::string ToolHelpText(const std::vector<CommandSpec>& commands) {
  std::string text =
      "usage: velkor COMMAND [options]\n\n"
      "Issues, inspects and uses cards through the VELKOR4 library. Commands that\n"
      "use a card open --port (default 40, the virtual card) and close it again.\n"
      "PINs are read at a prompt without echo, or from standard input.\n\n"
      "commands:\n";
  for (const CommandSpec& command : commands) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-14s %s\n", command.name, command.summary);
    text += line;
  }
  return text +
         "\n'velkor help COMMAND' or 'velkor COMMAND --help' shows a command's options and an\n"
         "example. With --json a command prints one JSON object on standard output.\n"
         "'velkor --version' prints the tool's and the library's versions and whether the\n"
         "library was built with development settings.\n"
         "Exit status: 0 success; 1 the library or card refused (the result byte is named),\n"
         "a check failed, or an output could not be written after the work was done; 2 bad\n"
         "arguments or input, or an output file that cannot be created (all are created\n"
         "first: no card touched).\n";
}

bool IsOutputOption(const std::string& name) {
  for (const OutputOption& option : kOutputOptions) {
    if (name == option.name) return true;
  }
  return false;
}

// Call it after ParseCommandLine. Files are opened in table order and the first failure stops the
// loop; those opened before it stay in invocation.outputs.
bool OpenOutputs(Invocation& invocation, std::string& error) {
  for (const OutputOption& option : kOutputOptions) {
    if (!invocation.Has(option.name)) continue;
    std::string path = invocation.Value(option.name);
    if (path.empty()) {
      error = std::string("--") + option.name + ": an empty file name";
      return false;
    }
    if (path == "-" && option.exclusive_private) {
      error = std::string("--") + option.name + " must name a file, not standard output";
      return false;
    }
    if (path == "-" && invocation.json) {
      error = std::string("--") + option.name +
              " -: standard output carries the JSON object; name a file instead";
      return false;
    }
    OutputFile output;
    if (!output.Open(path, option.exclusive_private, error)) return false;
    // The map takes over the opened file by move; WriteOutput finds it there under the option's
    // name.
    invocation.outputs.emplace(option.name, std::move(output));
  }
  return true;
}

bool WriteOutput(Invocation& invocation, const std::string& option,
                 const std::vector<unsigned char>& bytes, Report& report, std::string& error) {
  auto found = invocation.outputs.find(option);
  // An output that was not asked for counts as success and reports nothing, so commands can call
  // this without testing the option first.
  if (found == invocation.outputs.end()) return true;
  if (!found->second.Commit(bytes, error)) return false;
  report.Text(option, found->second.path());
  return true;
}

}  // namespace velkor_tool
