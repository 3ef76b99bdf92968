// sign-record, log-read, log-backup and log-reset: signed records and the card log.
#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/port_session.h"
#include "tools/signed_record.h"
#include "tools/tag_text.h"

namespace velkor_tool {
namespace {

// The room ReadLog is given for one record. Byte 1 marks the terminator when zero, and the tag
// starts at byte 2.
constexpr std::size_t kLogRecordLength = 20;
constexpr std::size_t kMaxLogEntries = 254;
// Bounds the scan in RunLogRead, which would otherwise have no stop on a log without a terminator.
constexpr unsigned long kLastLogRecord = 255;

constexpr unsigned kCertificateFile = 4;
constexpr std::size_t kBodyCapacity = 1022;

// Signed records carry six bytes of certificate file 4: without a
// certificate there the card cannot make one, so that is checked first.
int CheckCertificateFile(unsigned int port, Report& report) {
  std::vector<unsigned char> body(kBodyCapacity);
  unsigned int length = 0;
  unsigned char result = ReadCER(kCertificateFile, &length, body.data(), port);
  // On this read the code is taken to mean that file 4 is empty, so the user gets the command that
  // fills it instead of a bare library error.
  if (result == VK_PORT_NOT_OPEN) {
    return report.FailCheck(
        "no certificate in file 4: store one with `velkor cert-write --file 4 --in CERT`");
  }
  if (result != VK_OK) return report.Fail("ReadCER(4)", result);
  return kExitOk;
}

// Log records: byte 1 zero ends the log; the record just before the end is
// the head that ResetLog wrote; the others are entries carrying a tag.
std::vector<Field> LogRow(unsigned long number, const unsigned char* record, const char* kind) {
  // `record` must point at kLogRecordLength readable bytes, since the whole of it is shown as hex
  // beside the tag.
  std::vector<Field> fields = {{"record", std::to_string(number), false}, {"kind", kind, true}};
  AppendTagFields(fields, record + 2, kTagLength);
  fields.push_back({"bytes", FormatHex(record, kLogRecordLength), true});
  return fields;
}

}  // namespace

int RunSignRecord(Invocation& invocation, Report& report) {
  unsigned long key = 0, type = 0;
  std::vector<unsigned char> tag;
  InputData data;
  std::string error;
  if (!NumberOption(invocation, "key", 0, 255, 0, key, error) ||
      !NumberOption(invocation, "type", 0, 9, 1, type, error) ||
      !TagOption(invocation, tag, error) ||
      !InputOption(invocation, "in", kMax32BitLength,
                   "SignDatawithHead takes a 32-bit length: longer data cannot be signed", data,
                   error)) {
    return report.UsageError(error);
  }
  // The record type is the ASCII digit; types other than 1 and 2 go to the
  // library all the same, so that it refuses them itself.
  unsigned int type_byte = static_cast<unsigned int>('0' + type);
  unsigned int log_flag = invocation.Has("log") ? '1' : '0';
  return RunOnPort(invocation, report, [&](unsigned int port) {
    int checked = CheckCertificateFile(port, report);
    if (checked != kExitOk) return checked;
    std::vector<unsigned char> record(kRecordLength, 0);
    unsigned char result =
        SignDatawithHead(log_flag, type_byte, tag.data(), static_cast<unsigned int>(key),
                         data.data(), static_cast<unsigned int>(data.size()), record.data(), port);
    // A failed log write leaves a complete record: keep it, then fail.
    bool record_complete = result == VK_OK;
    for (std::size_t i = kHeaderLength; i < kRecordLength; ++i) {
      record_complete = record_complete || record[i] != 0;
    }
    if (result != VK_OK && !record_complete) return report.Fail("SignDatawithHead", result);
    ReportHeader(report, record.data());
    // A log entry is due with --log, and always on a card whose identity
    // byte 7 is "5"; it is there only if the whole call succeeded.
    bool entry_due = invocation.Has("log") || CardLogsEveryRecord(record.data());
    bool logged = entry_due && result == VK_OK;
    report.Bool("logged", logged);
    std::string write_error;
    if (!WriteOutput(invocation, "out", record, report, write_error)) {
      if (!logged) {
        return report.FailCheck(write_error + " (the record is shown above)");
      }
      return report.FailAfterCardChange(
          "its log holds a new entry with tag " + FormatHex(tag) +
              " for a record that was not saved (the record is shown above)",
          write_error);
    }
    if (result != VK_OK) return report.Fail("SignDatawithHead (log entry)", result);
    return kExitOk;
  });
}

int RunLogRead(Invocation& invocation, Report& report) {
  unsigned long only = 0;
  std::string error;
  if (!NumberOption(invocation, "record", 0, 255, 0, only, error)) return report.UsageError(error);
  return RunOnPort(invocation, report, [&](unsigned int port) {
    unsigned char record[kLogRecordLength];
    // A single record is labelled just "end" or "record": telling a head from an entry takes the
    // record after it, which this path does not read.
    if (invocation.Has("record")) {
      unsigned char result = ReadLog(static_cast<unsigned int>(only), record, port);
      if (result != VK_OK) return report.Fail("ReadLog", result);
      report.Row("records", LogRow(only, record, record[1] == 0 ? "end" : "record"));
      return kExitOk;
    }
    // Newest first, up to the terminator; the record before it is the head.
    std::vector<std::vector<unsigned char>> records;
    // Rows wait until the scan is over, because the head is known only as the last record before
    // the terminator. With a zero byte 1 in record 4, records 1 and 2 become entries, record 3 the
    // head, and `entries` is 2. A failed read ends the run with no rows shown.
    for (unsigned long number = 1; number <= kLastLogRecord; ++number) {
      unsigned char result = ReadLog(static_cast<unsigned int>(number), record, port);
      if (result != VK_OK) return report.Fail("ReadLog(" + std::to_string(number) + ")", result);
      if (record[1] == 0) break;
      records.emplace_back(record, record + kLogRecordLength);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      const char* kind = i + 1 == records.size() ? "head" : "entry";
      report.Row("records", LogRow(i + 1, records[i].data(), kind));
    }
    // The head is not counted. The empty case is split off because size() - 1 is unsigned and
    // would wrap to a huge number.
    report.Number("entries", records.empty() ? 0 : records.size() - 1);
    return kExitOk;
  });
}

int RunLogBackup(Invocation& invocation, Report& report) {
  unsigned long key = 0;
  std::vector<unsigned char> tag;
  std::string error;
  if (!NumberOption(invocation, "key", 0, 255, 0, key, error) ||
      !TagOption(invocation, tag, error)) {
    return report.UsageError(error);
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    unsigned char count = 0;
    std::vector<unsigned char> data(kMaxLogEntries * kTagLength, 0);
    std::vector<unsigned char> record(kRecordLength, 0);
    unsigned char result = BackupLog(tag.data(), static_cast<unsigned int>(key), &count,
                                     data.data(), record.data(), port);
    if (result != VK_OK) return report.Fail("BackupLog", result);
    // Cuts the buffer to the tags the library counted, so --data-out gets exactly count *
    // kTagLength bytes; a count of 0 leaves it empty.
    data.resize(count * kTagLength);
    report.Number("entries", count);
    for (unsigned int i = 0; i < count; ++i) {
      std::vector<Field> fields = {{"entry", std::to_string(i + 1), false}};
      AppendTagFields(fields, data.data() + i * kTagLength, kTagLength);
      report.Row("tags", fields);
    }
    ReportHeader(report, record.data());
    std::string write_error;
    if (!WriteOutput(invocation, "out", record, report, write_error) ||
        !WriteOutput(invocation, "data-out", data, report, write_error)) {
      return report.FailCheck(write_error + " (the backup is shown above)");
    }
    return kExitOk;
  });
}

int RunLogReset(Invocation& invocation, Report& report) {
  unsigned long count = 0;
  std::string error;
  // The count has to be given: without this check an absent --count would pass as the default of 0
  // and go on to reset the log.
  if (!RequiredOption(invocation, "count", error) ||
      !NumberOption(invocation, "count", 0, 255, 0, count, error)) {
    return report.UsageError(error);
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    unsigned char result = ResetLog(static_cast<unsigned int>(count), port);
    if (result != VK_OK) return report.Fail("ResetLog", result);
    report.Number("count", count);
    return kExitOk;
  });
}

}  // namespace velkor_tool
