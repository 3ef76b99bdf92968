// Certificate files: an opaque body of up to 1022 bytes stored from the start
// of a transparent card file behind a two-byte little-endian length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

// The bytes of a CertificateImage: prefix (low byte, high byte), then body.
constexpr std::size_t kCertificatePrefixLength = 2;
constexpr std::size_t kCertificateBodyLimit = 1022;
constexpr std::size_t kCertificateImageLimit = kCertificatePrefixLength + kCertificateBodyLimit;
// A prefix of two 0xFF bytes marks a file that holds no certificate.
constexpr std::uint8_t kCertificateEmptyMark = 0xFF;

// Stores the body behind its length. A body above 1022 bytes is refused with
// "f" before the port is looked up.
std::uint8_t WriteCER(std::uint8_t file, std::uint32_t length, const std::uint8_t* body,
                      std::uint8_t port);
// Reads the stored body into body (room for 1022 bytes). "d" for an empty file
// (*length untouched); "f" for a stored length above 1022 (*length holds it,
// the body is not read). Otherwise *length is the stored length and the result
// that of the read of the whole image.
std::uint8_t ReadCER(std::uint8_t file, std::uint32_t* length, std::uint8_t* body,
                     std::uint8_t port);
// Copies count body bytes from offset into out; "e" when the slice does not lie
// wholly inside the stored body.
std::uint8_t ReadCERwithoffset(std::uint8_t file, std::uint32_t offset, std::uint32_t count,
                               std::uint8_t* out, std::uint8_t port);

}  // namespace velkor
