// The 190-byte signed record: a 62-byte header and the card's 128-byte
// signature over a block built from the header and the data.
#ifndef VELKOR_TOOL_SIGNED_RECORD_H
#define VELKOR_TOOL_SIGNED_RECORD_H

#include <cstddef>
#include <vector>

#include "tools/report.h"

namespace velkor_tool {

constexpr std::size_t kHeaderLength = 62;
constexpr std::size_t kSignatureLength = 128;
constexpr std::size_t kRecordLength = kHeaderLength + kSignatureLength;
constexpr std::size_t kType1DataLimit = 65;

// The block that the card signed, rebuilt from the record's header and the
// data: type "1": 0x00, header, data zero-padded to 65 bytes (128 bytes);
// type "2": header, MD5 of the data (78 bytes). False for another type or
// type "1" data above 65 bytes.
bool RebuildSignedBlock(const unsigned char* record, const unsigned char* data, std::size_t size,
                        std::vector<unsigned char>& block);

// Whether the card that made this record logs every record it signs (its
// identity's byte 7 is "5"), with or without the log flag.
bool CardLogsEveryRecord(const unsigned char* record);

// The header's fields as report lines.
void ReportHeader(Report& report, const unsigned char* record);

}  // namespace velkor_tool

#endif
