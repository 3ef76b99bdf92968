#include "tools/report.h"

#include <cstdio>
#include <iostream>

#include "tools/command_line.h"

namespace velkor_tool {
namespace {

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

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

void Report::Text(const std::string& name, const std::string& value) {
  entries_.push_back({{name, value, true}, "", {}});
}

void Report::Number(const std::string& name, unsigned long value) {
  entries_.push_back({{name, std::to_string(value), false}, "", {}});
}

void Report::Bool(const std::string& name, bool value) {
  entries_.push_back({{name, value ? "true" : "false", false}, "", {}});
}

void Report::Row(const std::string& list, const std::vector<Field>& fields) {
  entries_.push_back({{}, list, fields});
}

int Report::Fail(const std::string& call, unsigned char result, ResultScope scope) {
  const ResultCode* code = FindResultCode(result, scope);
  error_ = {{"call", call, true},
            {"result", ResultByteText(result), true},
            {"name", code != nullptr ? code->name : "driver code", true},
            {"meaning", ResultMeaning(result, scope), true}};
  std::cerr << "velkor " << command_ << ": " << call << " failed with "
            << DescribeResult(result, scope) << std::endl;
  return kExitFailed;
}

int Report::FailCheck(const std::string& message) {
  error_ = {{"check", message, true}};
  std::cerr << "velkor " << command_ << ": " << message << std::endl;
  return kExitFailed;
}

int Report::UsageError(const std::string& message) {
  error_ = {{"usage", message, true}};
  std::cerr << "velkor " << command_ << ": " << message << std::endl;
  return kExitUsage;
}

void Report::Warn(const std::string& message) {
  warnings_.push_back(message);
  std::cerr << "velkor " << command_ << ": warning: " << message << std::endl;
}

void Report::Print() const {
  std::ostream& out = to_standard_error_ ? std::cerr : std::cout;
  if (json_) {
    std::string text = "{" + JsonQuote("command") + ":" + JsonQuote(command_) + "," +
                       JsonQuote("ok") + ":" + (failed() ? "false" : "true");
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
