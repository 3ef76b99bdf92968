// What a command prints: named fields, read by people as "name: value" lines
// or by scripts as one JSON object (--json). Failures name the call that
// failed, its result byte and the byte's meaning.
#ifndef VELKOR_TOOL_REPORT_H
#define VELKOR_TOOL_REPORT_H

#include <string>
#include <vector>

#include "include/velkor4.h"
#include "tools/result_codes.h"

namespace velkor_tool {

struct Field {
  std::string name;
  std::string value;
  bool quoted;  // a string in JSON; otherwise a number or boolean
};

class Report {
 public:
  Report(const std::string& command, bool json) : command_(command), json_(json) {}

  void Text(const std::string& name, const std::string& value);
  void Number(const std::string& name, unsigned long value);
  void Bool(const std::string& name, bool value);
  // One row of a list of records, for instance a log record.
  void Row(const std::string& list, const std::vector<Field>& fields);

  // A call returned something other than success: records it, tells the
  // user on standard error, and returns kExitFailed.
  int Fail(const std::string& call, unsigned char result,
           ResultScope scope = ResultScope::kAnyExport);
  // One more named fact about the failure (for instance why a module did
  // not load), in the error object and on standard error.
  void AddErrorDetail(const std::string& name, const std::string& text);
  // The card was changed, then an output could not be written: says what
  // the card now holds. Returns kExitFailed.
  int FailAfterCardChange(const std::string& card_state, const std::string& error);
  // A check of the tool's own failed (for instance a signature that OpenSSL
  // would reject): returns kExitFailed.
  int FailCheck(const std::string& message);
  // Bad arguments or input: nothing was sent to the card. Returns kExitUsage.
  int UsageError(const std::string& message);
  // A warning after the work was done (for instance CloseCom failing).
  void Warn(const std::string& message);

  // The command writes its data to standard output ("-"): the report goes
  // to standard error instead, so that the two do not mix.
  void MoveToStandardError() { to_standard_error_ = true; }

  // The port's module is the virtual card: its own status bytes are named,
  // with the next step and, where the card tells them, the tries left.
  using TriesFunction = unsigned int(VK_CALL*)(unsigned int kind, unsigned int device);
  void UseVirtualCard(unsigned port, TriesFunction tries) {
    virtual_card_port_ = static_cast<int>(port);
    tries_ = tries;
  }

  bool failed() const { return !error_.empty(); }
  // Prints the fields to standard output (and, with --json, the error).
  void Print() const;

 private:
  struct Entry {
    Field field;
    std::string list;  // non-empty for rows
    std::vector<Field> row;
  };
  std::string command_;
  bool json_;
  bool to_standard_error_ = false;
  int virtual_card_port_ = -1;
  TriesFunction tries_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<Field> error_;
  std::vector<std::string> warnings_;
};

// A JSON string. Bytes that are not part of valid UTF-8 stand as the
// characters U+0080 to U+00FF of the same value, so the text stays valid.
std::string JsonQuote(const std::string& text);
// Field names in one style: words joined by underscores.
std::string FieldName(const std::string& name);

}  // namespace velkor_tool

#endif
