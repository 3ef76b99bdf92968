#include "tools/report.h"

#include <cstdio>
#include <iostream>

#include "include/velkor_sim_status.h"
#include "tools/card_messages.h"
#include "tools/command_line.h"

namespace velkor_tool {
namespace {

// An unquoted value goes into the JSON as it stands, so it must already be a valid number or
// boolean, as Number and Bool make it.
std::string FieldJson(const Field& field) {
  return JsonQuote(field.name) + ":" + (field.quoted ? JsonQuote(field.value) : field.value);
}

std::string ObjectJson(const std::vector<Field>& fields) {
  std::string text = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ",";
    text += FieldJson(fields[i]);
  }
  return text + "}";
}

}  // namespace

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Sequence(const std::string& text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
  // byte such as 0xA9 matches no case and gives 0.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For C3 A9 this leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  unsigned long point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. It refuses overlong forms:
  // C0 80 decodes to 0, below 0x80. Surrogates and values above 0x10FFFF are refused as well.
  static const unsigned long kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = Utf8Sequence(text, i);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || length == 0) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
      length = 1;
    } else {
      quoted.append(text, i, length);
    }
    i += length == 0 ? 1 : length;
  }
  return quoted + "\"";
}

std::string FieldName(const std::string& name) {
  std::string result = name;
  for (char& c : result) {
    if (c == '-') c = '_';
  }
  return result;
}

void Report::Text(const std::string& name, const std::string& value) {
  // The empty list name is what marks the entry as a single field.
  entries_.push_back({{FieldName(name), value, true}, "", {}});
}

void Report::Number(const std::string& name, unsigned long value) {
  entries_.push_back({{FieldName(name), std::to_string(value), false}, "", {}});
}

void Report::Bool(const std::string& name, bool value) {
  entries_.push_back({{FieldName(name), value ? "true" : "false", false}, "", {}});
}

void Report::Row(const std::string& list, const std::vector<Field>& fields) {
  // The list name must not be empty, or Print would take the entry for a single field and lose the
  // row.
  entries_.push_back({{}, list, fields});
}

int Report::Fail(const std::string& call, unsigned char result, ResultScope scope) {
  const ResultCode* code = FindResultCode(result, scope);
  std::string name = code != nullptr ? code->name : "driver code";
  std::string meaning = ResultMeaning(result, scope);
  std::string described = DescribeResult(result, scope);
  // The library's own meaning wins: the virtual card's table is asked only about a byte that has
  // no row in this scope, and not for CloseCom.
  const CardCodeText* card =
      code == nullptr && virtual_card_port_ >= 0 && scope != ResultScope::kCloseCom
          ? FindVirtualCardCode(result)
          : nullptr;
  if (card != nullptr) {
    int tries = -1;
    if (tries_ != nullptr && (result == VELKOR_SIM_WRONG_PASSPHRASE)) {
      // The device number is the last digit of the port, so port 23 asks about device 3. A count
      // above 3 is not taken as a number of tries, and -1 then tells VirtualCardMessage that none
      // is known.
      unsigned left =
          tries_(CounterKindForCall(call), static_cast<unsigned>(virtual_card_port_) % 10);
      if (left <= 3) tries = static_cast<int>(left);
    }
    name = card->name;
    meaning = VirtualCardMessage(call, result, tries);
    described = ResultByteText(result) + " \"" + std::string(1, static_cast<char>(result)) +
                "\" (" + name + ", virtual card): " + meaning;
  }
  std::string message = call + " failed with " + described;
  // The assignment replaces any earlier error, so the last failure reported is the one in the
  // JSON.
  error_ = {{"kind", "call", true}, {"message", message, true},
            {"call", call, true},   {"result", ResultByteText(result), true},
            {"name", name, true},   {"meaning", meaning, true}};
  std::cerr << "velkor " << command_ << ": " << message << std::endl;
  return kExitFailed;
}

void Report::AddErrorDetail(const std::string& name, const std::string& text) {
  // Adds to the current error, so it belongs after the call that records the failure; a later one
  // would discard the detail. Used alone, it would make failed() true by itself.
  error_.push_back({FieldName(name), text, true});
  std::cerr << "velkor " << command_ << ": " << text << std::endl;
}

int Report::FailAfterCardChange(const std::string& card_state, const std::string& error) {
  std::string message = error + "; the card was changed all the same: " + card_state;
  error_ = {{"kind", "output", true},
            {"message", message, true},
            {"output", error, true},
            {"card_state", card_state, true}};
  std::cerr << "velkor " << command_ << ": " << message << std::endl;
  return kExitFailed;
}

int Report::FailCheck(const std::string& message) {
  // The text is stored twice: under "message", which scripts can read whatever the kind of
  // failure, and under a key named after the kind.
  error_ = {{"kind", "check", true}, {"message", message, true}, {"check", message, true}};
  std::cerr << "velkor " << command_ << ": " << message << std::endl;
  return kExitFailed;
}

int Report::UsageError(const std::string& message) {
  error_ = {{"kind", "usage", true}, {"message", message, true}, {"usage", message, true}};
  std::cerr << "velkor " << command_ << ": " << message << std::endl;
  return kExitUsage;
}

void Report::Warn(const std::string& message) {
  // Warnings stay apart from the error, so "ok" remains true in the JSON when there is nothing
  // worse. The text form does not repeat them, as they are already on standard error.
  warnings_.push_back(message);
  std::cerr << "velkor " << command_ << ": warning: " << message << std::endl;
}

void Report::Print() const {
  std::ostream& out = to_standard_error_ ? std::cerr : std::cout;
  if (json_) {
    std::string text = "{" + JsonQuote("command") + ":" + JsonQuote(command_) + "," +
                       JsonQuote("ok") + ":" + (failed() ? "false" : "true");
    // Rows of different lists may be mixed, but a JSON key should appear once. List names are
    // gathered in order of first appearance and then each list is written in a pass of its own:
    // rows a, b, a give "a" with two objects and "b" with one.
    std::vector<std::string> lists;
    for (const Entry& entry : entries_) {
      if (entry.list.empty()) {
        text += "," + FieldJson(entry.field);
      } else {
        bool seen = false;
        for (const std::string& list : lists) seen = seen || list == entry.list;
        if (!seen) lists.push_back(entry.list);
      }
    }
    for (const std::string& list : lists) {
      text += "," + JsonQuote(list) + ":[";
      bool first = true;
      for (const Entry& entry : entries_) {
        if (entry.list != list) continue;
        if (!first) text += ",";
        text += ObjectJson(entry.row);
        first = false;
      }
      text += "]";
    }
    if (failed()) text += "," + JsonQuote("error") + ":" + ObjectJson(error_);
    if (!warnings_.empty()) {
      text += "," + JsonQuote("warnings") + ":[";
      for (std::size_t i = 0; i < warnings_.size(); ++i) {
        text += (i > 0 ? "," : "") + JsonQuote(warnings_[i]);
      }
      text += "]";
    }
    out << text << "}" << std::endl;
    return;
  }
  // The longest single field name sets the column. With a width of 10, a name of 4 characters gets
  // 7 spaces after its colon and the longest gets one. Rows take no part in this.
  std::size_t width = 0;
  for (const Entry& entry : entries_) {
    if (entry.list.empty() && entry.field.name.size() > width) width = entry.field.name.size();
  }
  for (const Entry& entry : entries_) {
    if (entry.list.empty()) {
      out << entry.field.name << ":" << std::string(width + 1 - entry.field.name.size(), ' ')
          << entry.field.value << "\n";
      continue;
    }
    out << entry.list << ":";
    for (const Field& field : entry.row) out << " " << field.name << "=" << field.value;
    out << "\n";
  }
  out << std::flush;
}

}  // namespace velkor_tool
