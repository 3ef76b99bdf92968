// The card's operation log in card file 2: 20-byte records numbered newest
// first. After a reset and m logged signatures it reads: records 1 to m, the
// entries (byte 1 not zero, the operation tag in bytes 2 to 18); record m + 1,
// the head; record m + 2, the terminator (byte 1 zero).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

constexpr std::size_t kLogRecordSize = 20;
constexpr unsigned kLogRecordsReadable = 255;  // record numbers are 8-bit, from 1
constexpr std::size_t kLogEntriesLimit = kLogRecordsReadable - 1;  // the last one is the head

// Reads record number record (passed on without a range test) into out20.
std::uint8_t ReadLog(std::uint8_t record, std::uint8_t* out20, std::uint8_t port);

// Collects the tags of the entries, oldest first, 17 bytes each, into data
// (room for 254) and *count, and signs them with SignLogBackup into out190.
// "h": record 1 ends the log (no head); "g": a head but no entries. A failing
// read returns its code with *count holding the records counted before it.
// Writes nothing to the card.
std::uint8_t BackupLog(const std::uint8_t* tag17, std::uint8_t keyIndex, std::uint8_t* count,
                       std::uint8_t* data, std::uint8_t* out190, std::uint8_t port);

}  // namespace velkor
