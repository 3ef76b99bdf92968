#include "card/card_log.h"

#include <cstring>

#include "card/card_files.h"
#include "card/signed_record.h"
#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

static_assert(sizeof(LogRecord) == kLogRecordSize, "entries are log records");

namespace {

constexpr std::size_t kEndMarkOffset = 1;  // zero in a terminator only
constexpr std::size_t kEntryTagOffset = 2;

}  // namespace

std::uint8_t ReadLog(std::uint8_t record, std::uint8_t* out20, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  return CallDriver(*context, &DriverEntryTable::readrec, Arg{kLogFile}, Arg{record},
                    Arg{kLogRecordSize}, out20);
}

std::uint8_t BackupLog(const std::uint8_t* tag17, std::uint8_t keyIndex, std::uint8_t* count,
                       std::uint8_t* data, std::uint8_t* out190, std::uint8_t port) {
  *count = 0;
  // Every read and the signature go through the one context found here.
  PortRef held(port);

  // records[n - 1] is record number n.
  static_assert(kLogRecordsReadable <= 255, "the count is 8-bit");
  std::uint8_t records[kLogRecordsReadable][kLogRecordSize] = {};
  std::uint8_t result = VK_OK;
  for (unsigned number = 1; number <= kLogRecordsReadable; ++number) {
    std::uint8_t* record = records[number - 1];
    result = ReadLog(static_cast<std::uint8_t>(number), record, port);
    if (result != VK_OK || record[kEndMarkOffset] == 0) break;
    ++*count;
  }
  if (result != VK_OK) return result;
  if (*count == 0) return VK_LOG_NO_HEAD;

  --*count;  // the last record counted is the head
  const unsigned entries = *count;
  if (entries == 0) return VK_LOG_NO_ENTRIES;

  // Oldest first: piece k is record number entries - k.
  for (unsigned k = 0; k < entries; ++k) {
    std::memcpy(data + k * kOperationTagLength, records[entries - k - 1] + kEntryTagOffset,
                kOperationTagLength);
  }
  return SignLogBackup(tag17, keyIndex, data,
                       static_cast<std::uint32_t>(entries * kOperationTagLength), out190, port);
}

}  // namespace velkor
