// The signed record with header: the card signs a block that binds the
// caller's data to the card's identity, the reader's TM data, a 17-byte
// operation tag and an excerpt of the card's certificate. The caller receives
// the 62-byte header and the signature in a 190-byte output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

constexpr std::size_t kOperationTagLength = 17;   // the caller's, never interpreted
constexpr std::size_t kSignedRecordLength = 190;  // header, then room for 128 signature bytes
constexpr std::size_t kSignatureRoom = 128;

// Record types: "1" signs the data itself (up to 65 bytes), "2" its MD5.
constexpr std::uint8_t kRecordWithData = '1';
constexpr std::uint8_t kRecordWithDigest = '2';
constexpr std::uint32_t kRecordDataLimit = 65;

// Where the header's certificate excerpt comes from.
constexpr std::uint8_t kExcerptCertificateFile = 4;
constexpr std::uint32_t kExcerptOffset = 17;
constexpr std::uint32_t kExcerptLength = 6;

struct SignedRecordHeader {
  std::uint8_t type;                         // "1" or "2"
  std::uint8_t identity[16];                 // as ReadID returns it
  std::uint8_t zeros[16];                    // sixteen ASCII "0"
  std::uint8_t tmData[6];                    // first six bytes of the reader's TM data
  std::uint8_t tag[kOperationTagLength];     // OperationTag
  std::uint8_t certificate[kExcerptLength];  // body bytes 17 to 22 of certificate file 4
};
static_assert(sizeof(SignedRecordHeader) == 62, "the header is 62 bytes");

// The log entry handed to the driver's WriteLogRec; the driver fills byte 1
// (not zero) when it stores the entry.
struct LogRecord {
  std::uint8_t lead[2];                   // 0x00 0x00
  std::uint8_t tag[kOperationTagLength];  // OperationTag
  std::uint8_t trail;                     // 0x00
};
static_assert(sizeof(LogRecord) == 20, "log records are 20 bytes");

// Checks, in this order: the port ("d"); type "1" with more than 65 data bytes
// ("2"); a type other than "1" or "2" ("2"). Those leave out190 untouched;
// afterwards its 190 bytes are cleared before any card data is read. Then the
// identity, the TM data (fewer than 6 bytes: "2") and the certificate excerpt
// are read and the header and block built; the card's rsaPrivateEncrypt with
// keyIndex signs the block. Any failing step's code is returned unchanged.
//
// A signature that the driver reports as longer than 128 bytes cannot be
// handed out whole in the 190-byte record: none of it is copied, the output
// keeps the header followed by zeros, no log entry is written (the record is
// not complete), and the result is VK_BAD_DRIVER_LENGTH ("l").
//
// Once header and signature are in the output, a log entry with the tag is
// written when logFlag is "1" or byte 7 of the card identity is "5"; its
// result is returned whatever it is. Otherwise the result is "1".
std::uint8_t SignDatawithHead(std::uint8_t logFlag, std::uint8_t type, const std::uint8_t* tag17,
                              std::uint8_t keyIndex, const std::uint8_t* data,
                              std::uint32_t dataLength, std::uint8_t* out190, std::uint8_t port);

// The log backup's signature: a type "2" record as above, with no type or
// length check and never a log entry; "1" once the signature is in out190.
std::uint8_t SignLogBackup(const std::uint8_t* tag17, std::uint8_t keyIndex,
                           const std::uint8_t* data, std::uint32_t dataLength, std::uint8_t* out190,
                           std::uint8_t port);

}  // namespace velkor
