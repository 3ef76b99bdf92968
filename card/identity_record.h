// IdentityRecord: tag, value length 16, then the 16-byte value; 18 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velkor {

constexpr std::uint8_t kIdentityRecordLength = 18;
constexpr std::uint8_t kIdentityValueLength = 16;
constexpr std::size_t kIdentityValueOffset = 2;

constexpr std::uint8_t kIdentityTag = 1;  // the ID and UK records
constexpr std::uint8_t kPTag = 2;

// Where the records stand: ID and P in file 1, UK in file 0x0B, numbered
// from 1 in the order in which they were appended.
constexpr std::uint8_t kIdRecord = 1;
constexpr std::uint8_t kPRecord = 2;
constexpr std::uint8_t kUkRecord = 1;

inline void BuildIdentityRecord(std::uint8_t tag, const std::uint8_t* value16,
                                std::uint8_t (&record)[kIdentityRecordLength]) {
  record[0] = tag;
  record[1] = kIdentityValueLength;
  std::memcpy(record + kIdentityValueOffset, value16, kIdentityValueLength);
}

}  // namespace velkor
