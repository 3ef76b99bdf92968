#include "card/identity.h"

#include <cstring>

#include "card/card_files.h"
#include "card/identity_record.h"
#include "card/secure_clear.h"
#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

namespace {

// Reads one identity record and hands its value on only when the read
// succeeded; the tag and length bytes are not checked.
std::uint8_t ReadIdentityValue(std::uint8_t file, std::uint8_t record, std::uint8_t* value16,
                               std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  std::uint8_t buffer[kIdentityRecordLength] = {};
  const std::uint8_t result = CallDriver(*context, &DriverEntryTable::readrec, Arg{file},
                                         Arg{record}, Arg{kIdentityRecordLength}, buffer);
  if (result == VK_OK) {
    // Bytes 2 to 17 of the 18-byte record are the value. After a failed read value16 keeps what it
    // held before.
    std::memcpy(value16, buffer + kIdentityValueOffset, kIdentityValueLength);
  }
  SecureClear(buffer, sizeof buffer);  // UK is key material
  return result;
}

}  // namespace

std::uint8_t ReadID(std::uint8_t* id16, std::uint8_t port) {
  return ReadIdentityValue(kIdentityFile, kIdRecord, id16, port);
}

std::uint8_t ReadP(std::uint8_t* p16, std::uint8_t port) {
  return ReadIdentityValue(kIdentityFile, kPRecord, p16, port);
}

std::uint8_t ReadUK(std::uint8_t* uk16, std::uint8_t port) {
  return ReadIdentityValue(kUkFile, kUkRecord, uk16, port);
}

// Replaces the whole record, tag and length included, at a fixed record number. This relies on P
// having been appended second to the identity file, after ID.
std::uint8_t ModifyP(const std::uint8_t* p16, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  std::uint8_t record[kIdentityRecordLength];
  BuildIdentityRecord(kPTag, p16, record);
  const std::uint8_t result =
      CallDriver(*context, &DriverEntryTable::writerec, Arg{kIdentityFile}, Arg{kPRecord},
                 Arg{kIdentityRecordLength}, static_cast<const std::uint8_t*>(record));
  SecureClear(record, sizeof record);
  return result;
}

}  // namespace velkor
