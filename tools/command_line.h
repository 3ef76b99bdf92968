// Subcommands, their options, and the parsed command line of one run.
#ifndef VELKOR_TOOL_COMMAND_LINE_H
#define VELKOR_TOOL_COMMAND_LINE_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/files.h"

namespace velkor_tool {

class Report;
struct Invocation;

// Exit status of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the library or the card returned a failure
constexpr int kExitUsage = 2;   // bad arguments or input files; nothing was done

struct OptionSpec {
  const char* name;      // without the leading "--"
  const char* argument;  // nullptr for a flag
  const char* help;
};

struct CommandSpec {
  const char* name;
  const char* summary;
  const char* arguments;  // positional arguments in the usage line, or ""
  std::vector<OptionSpec> options;
  bool uses_port;  // opens --port with InitComPort and closes it with CloseCom
  const char* example;
  int (*run)(Invocation& invocation, Report& report);
};

struct Invocation {
  const CommandSpec* command = nullptr;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positionals;
  unsigned port = 40;
  bool json = false;
  bool pin_stdin = false;
  bool help = false;
  // The output files that the command line names, opened before any card
  // is touched (see OpenOutputs), by option name.
  std::map<std::string, OutputFile> outputs;

  bool Has(const std::string& name) const {
    return values.count(name) != 0 || flags.count(name) != 0;
  }
  std::string Value(const std::string& name, const std::string& fallback = "") const {
    auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
  }
};

// Parses the arguments after the subcommand name. False with a message for an
// unknown option, a missing option value, or a bad --port.
bool ParseCommandLine(const CommandSpec& command, int argc, char** argv, int first,
                      Invocation& invocation, std::string& error);

std::string CommandHelpText(const CommandSpec& command);
std::string ToolHelpText(const std::vector<CommandSpec>& commands);

// Options that name output files; codes-out is created readable by its
// owner only and must not exist yet.
bool IsOutputOption(const std::string& name);
// Opens every output that the command line names; false with a message.
bool OpenOutputs(Invocation& invocation, std::string& error);
// Writes output `option` when it was given and reports its path under the
// option's name; false with a message when it cannot be written.
bool WriteOutput(Invocation& invocation, const std::string& option,
                 const std::vector<unsigned char>& bytes, Report& report, std::string& error);

// A decimal number within [low, high]; false with a message otherwise.
bool ParseNumber(const std::string& text, unsigned long low, unsigned long high,
                 unsigned long& value, std::string& error);

}  // namespace velkor_tool

#endif
