/*
 * Stores and reads certificate bodies in transparent card files behind a two-byte length. Both
 * directions select the file first and then transfer an image of prefix and body through a local
 * buffer. Reading takes two passes, the prefix to learn the length and then the whole image, and
 * the slice reader cuts its part out of a complete read.
 */
#include "card/certificates.h"

#include <cstring>

#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

// Every file selection of the library: two zero bytes, then the file.
static std::uint8_t SelectFile(const PortContext& context, std::uint8_t file) {
  // updatebin and readbin are given no file number, so they depend on this selection having been
  // made just before.
  return CallDriver(context, &DriverEntryTable::selectfile, Arg{0}, Arg{0}, Arg{file});
}

std::uint8_t WriteCER(std::uint8_t file, std::uint32_t length, const std::uint8_t* body,
                      std::uint8_t port) {
  if (length > kCertificateBodyLimit) return VK_CERT_TOO_LONG;
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;

  std::uint8_t result = SelectFile(*context, file);
  if (result != VK_OK) return result;

  std::uint8_t image[kCertificateImageLimit];
  // Low byte first: length 1000 is stored as 232 and 3, since 3 * 256 + 232 = 1000. The largest
  // length, 1022, gives 254 and 3, so a stored certificate cannot look like the two 0xFF bytes of
  // an empty file.
  image[0] = static_cast<std::uint8_t>(length % 256);
  image[1] = static_cast<std::uint8_t>(length / 256);
  if (length != 0) std::memcpy(image + kCertificatePrefixLength, body, length);
  return CallDriver(*context, &DriverEntryTable::updatebin,
                    Arg{static_cast<Arg>(length + kCertificatePrefixLength)}, image);
}

std::uint8_t ReadCER(std::uint8_t file, std::uint32_t* length, std::uint8_t* body,
                     std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;

  std::uint8_t result = SelectFile(*context, file);
  if (result != VK_OK) return result;

  // Zeroed, so that a read which fills less than it was asked for hands the
  // caller no stale stack bytes.
  std::uint8_t image[kCertificateImageLimit] = {};
  result = CallDriver(*context, &DriverEntryTable::readbin, Arg{kCertificatePrefixLength}, image);
  if (result != VK_OK) return result;
  if (image[0] == kCertificateEmptyMark && image[1] == kCertificateEmptyMark) {
    return VK_PORT_NOT_OPEN;
  }

  std::uint32_t stored = image[0] + 256u * image[1];
  *length = stored;
  // Also bounds the second read: 1022 + 2 bytes fill the image buffer exactly.
  if (stored > kCertificateBodyLimit) return VK_CERT_TOO_LONG;

  // The whole image again from the start of the file, prefix included.
  result = CallDriver(*context, &DriverEntryTable::readbin,
                      Arg{static_cast<Arg>(stored + kCertificatePrefixLength)}, image);
  if (stored != 0) std::memcpy(body, image + kCertificatePrefixLength, stored);
  return result;
}

std::uint8_t ReadCERwithoffset(std::uint8_t file, std::uint32_t offset, std::uint32_t count,
                               std::uint8_t* out, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;

  std::uint8_t body[kCertificateBodyLimit];
  std::uint32_t length = 0;
  std::uint8_t result = ReadCER(file, &length, body, port);
  if (result != VK_OK) return result;
  // Subtracting instead of adding avoids a wrap of offset + count, and the first test keeps the
  // subtraction from going below zero. With length 100 and offset 90, a count of 10 passes and 11
  // fails.
  if (offset > length || count > length - offset) return VK_MISMATCH;

  if (count != 0) std::memcpy(out, body + offset, count);
  return VK_OK;
}

}  // namespace velkor
