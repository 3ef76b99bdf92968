#include "card/card_files.h"

#include <cstring>

#include "card/passphrases.h"
#include "config/settings.h"
#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

const CardFileRow kGeneralLayout[kGeneralLayoutFileCount] = {
    {0x0000, {0x3F, 0x00, 0x80, 0xFF, 0xF1}},  //
    {0x0001, {0x2C, 0x00, 0x40, 0xF1, 0xF3}},  // ID and P records
    {0x000B, {0x2C, 0x00, 0x40, 0xF3, 0xF3}},  // UK record
    {0x0002, {0x2E, 0xFF, 0x14, 0xF3, 0xF3}},  // log: 255 records of 20 bytes
    {0x0003, {0x28, 0x04, 0x10, 0xF3, 0xF3}},  // certificate images 3 to 6
    {0x0004, {0x28, 0x04, 0x10, 0xF3, 0xF3}},  //
    {0x0005, {0x28, 0x04, 0x10, 0xF3, 0xF3}},  //
    {0x0006, {0x28, 0x04, 0x10, 0xF3, 0xF3}},  //
    {0x0007, {0x3D, 0x02, 0x00, 0xF5, 0xF5}},  //
    {0x0008, {0x3D, 0x02, 0x00, 0xF5, 0xF5}},  //
    {0x0009, {0x3D, 0x02, 0x00, 0xF5, 0xF5}},  //
    {0x000A, {0x3E, 0x01, 0x00, 0xF3, 0xF3}},  //
};

const CardFileRow kTokenLayout[kTokenLayoutFileCount] = {
    {0xFF01, {0x2C, 0x00, 0x40, 0xF1, 0xF3}},  // ID and P records
    {0xFF0B, {0x2C, 0x00, 0x40, 0xF3, 0xF3}},  // UK record
    {0xFF02, {0x2E, 0xFF, 0x14, 0xF1, 0xF3}},  // log
    {0xFF03, {0x28, 0x06, 0x00, 0xF1, 0xF1}},  //
    {0xFF0A, {0x3D, 0x01, 0x00, 0xF1, 0xF1}},  //
};

namespace {

// The record is built in a cleared 15-byte buffer and handed on with the
// length 7, so the driver finds zero bytes behind it.
constexpr std::size_t kAttributeBufferLength = 15;
constexpr std::uint8_t kAttributeRecordLength = 7;

std::uint8_t CreateFiles(const PortContext& context, const CardFileRow* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t record[kAttributeBufferLength] = {};
    std::memset(record, 0xFF, kAttributeRecordLength);
    std::memcpy(record, rows[i].attributes, sizeof rows[i].attributes);
    const std::uint8_t result =
        CallDriver(context, &DriverEntryTable::createfile, Arg{rows[i].fileId},
                   Arg{kAttributeRecordLength}, static_cast<const std::uint8_t*>(record));
    if (result != VK_OK) return result;
  }
  return VK_OK;
}

}  // namespace

std::uint8_t InitICcard(std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  std::uint8_t result = CallDriver(*context, &DriverEntryTable::erasedf);
  if (result != VK_OK) return result;
  if (port != kTokenPort) return CreateFiles(*context, kGeneralLayout, kGeneralLayoutFileCount);
  std::uint32_t scratch = 0;  // the driver's pass-on cell; its content is not used
  result = VerifyPasswd(settings::kAdminPassphrase.data(), &scratch, port);
  if (result != VK_OK) return result;
  return CreateFiles(*context, kTokenLayout, kTokenLayoutFileCount);
}

}  // namespace velkor
