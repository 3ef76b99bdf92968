/*
 * Builds a header from card and reader data, has the card sign it together with the caller's data
 * or its digest, and optionally logs the operation. Both public functions look up the port's
 * context first and then share one signing routine. That routine fills the output in stages
 * (zeros, header, signature), so after an error the output shows how far it got. Logging comes
 * last and reuses the identity that the signing routine read.
 */
#include "card/signed_record.h"

#include <cstring>

#include "card/card_files.h"
#include "card/certificates.h"
#include "card/identity.h"
#include "card/passthrough.h"
#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"
#include "soft/md5.h"

namespace velkor {

namespace {

constexpr std::uint8_t kTmSelector = 0;
constexpr std::size_t kTmDataRoom = 20;
constexpr std::uint8_t kTmDataMinimum = 6;
// Twice the room in the output, so a driver answer somewhat over 128 bytes still lands inside this
// buffer before its length is checked.
constexpr std::size_t kSignatureBufferLength = 256;
constexpr std::size_t kDataBlockLength = 128;
constexpr std::size_t kDigestBlockLength = sizeof(SignedRecordHeader) + 16;
// A card whose identity carries this byte logs every signature.
constexpr std::size_t kLoggingMarkOffset = 7;
constexpr std::uint8_t kLoggingMark = '5';

// Everything but the checks and the log entry: clears the output, reads the
// card data, builds header and block, has the card sign it and copies header
// and signature out. The identity read is handed back for the log rule.
std::uint8_t SignRecord(const PortContext& context, std::uint8_t type, const std::uint8_t* tag17,
                        std::uint8_t keyIndex, const std::uint8_t* data, std::uint32_t dataLength,
                        std::uint8_t* out190, std::uint8_t port, std::uint8_t (&identity)[16]) {
  std::memset(out190, 0, kSignedRecordLength);

  std::uint8_t result = ReadID(identity, port);
  if (result != VK_OK) return result;

  std::uint8_t tmData[kTmDataRoom] = {};
  std::uint32_t tmLength = 0;
  result = ReadTMdata(kTmSelector, &tmLength, tmData, port);
  if (result != VK_OK) return result;
  // Only the low byte of the length counts: 0x106 passes as 6, while 0x100 counts as 0 and is
  // refused.
  if ((tmLength & 0xFF) < kTmDataMinimum) return VK_BAD_RECORD;

  std::uint8_t excerpt[kExcerptLength];
  result =
      ReadCERwithoffset(kExcerptCertificateFile, kExcerptOffset, kExcerptLength, excerpt, port);
  if (result != VK_OK) return result;

  // Starts uninitialised, so every field must be set before the whole struct is copied; a new
  // field needs its own assignment here.
  SignedRecordHeader header;
  header.type = type;
  std::memcpy(header.identity, identity, sizeof header.identity);
  std::memset(header.zeros, '0', sizeof header.zeros);
  std::memcpy(header.tmData, tmData, sizeof header.tmData);
  std::memcpy(header.tag, tag17, sizeof header.tag);
  std::memcpy(header.certificate, excerpt, sizeof header.certificate);
  std::memcpy(out190, &header, sizeof header);

  std::uint8_t block[kDataBlockLength] = {};
  std::uint32_t blockLength = 0;
  std::memcpy(block, &header, sizeof header);
  if (type == kRecordWithData) {
    // Header and data at offsets 0 to 126, then one place up behind a zero
    // byte, so that the block starts below the modulus.
    if (dataLength != 0) std::memcpy(block + sizeof header, data, dataLength);
    // The regions overlap, hence memmove. With 65 data bytes, 62 + 65 = 127 bytes move to offsets
    // 1 to 127 and fill the block exactly; shorter data leaves zeros at the end.
    std::memmove(block + 1, block, kDataBlockLength - 1);
    block[0] = 0x00;
    blockLength = kDataBlockLength;
  } else {
    // The digest takes offsets 62 to 77, giving a block of 78 bytes. The data itself never enters
    // the block, so its length needs no limit here.
    Md5Digest(data, dataLength, block + sizeof header);
    blockLength = kDigestBlockLength;
  }

  std::uint8_t signature[kSignatureBufferLength] = {};
  std::uint32_t signatureLength = 0;
  result = CallDriver(context, &DriverEntryTable::rsaPrivateEncrypt, Arg{keyIndex},
                      static_cast<const std::uint8_t*>(block), Arg{blockLength}, signature,
                      &signatureLength);
  if (result != VK_OK) return result;
  if (signatureLength > kSignatureRoom) return VK_BAD_DRIVER_LENGTH;
  // A signature shorter than 128 bytes is followed by the zeros from the initial clearing; its
  // length is not passed to the caller.
  std::memcpy(out190 + sizeof header, signature, signatureLength);
  return VK_OK;
}

}  // namespace

std::uint8_t SignDatawithHead(std::uint8_t logFlag, std::uint8_t type, const std::uint8_t* tag17,
                              std::uint8_t keyIndex, const std::uint8_t* data,
                              std::uint32_t dataLength, std::uint8_t* out190, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  // A 66th byte would still fit the block at first, but the shift by one would push it out,
  // leaving it unsigned.
  if (type == kRecordWithData && dataLength > kRecordDataLimit) return VK_BAD_RECORD;
  if (type != kRecordWithData && type != kRecordWithDigest) return VK_BAD_RECORD;

  std::uint8_t identity[16] = {};
  std::uint8_t result =
      SignRecord(*context, type, tag17, keyIndex, data, dataLength, out190, port, identity);
  if (result != VK_OK) return result;

  LogRecord entry = {};
  std::memcpy(entry.tag, tag17, sizeof entry.tag);
  if (logFlag != '1' && identity[kLoggingMarkOffset] != kLoggingMark) return VK_OK;
  // The output is already complete here, so an error code from this call can accompany a full
  // signed record.
  return CallDriver(*context, &DriverEntryTable::WriteLogRec, Arg{kLogFile}, Arg{sizeof entry},
                    reinterpret_cast<const std::uint8_t*>(&entry));
}

std::uint8_t SignLogBackup(const std::uint8_t* tag17, std::uint8_t keyIndex,
                           const std::uint8_t* data, std::uint32_t dataLength, std::uint8_t* out190,
                           std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  std::uint8_t identity[16] = {};
  // The identity is only needed to satisfy the shared routine; no log decision follows.
  return SignRecord(*context, kRecordWithDigest, tag17, keyIndex, data, dataLength, out190, port,
                    identity);
}

}  // namespace velkor
