#include "pkcs11/der.h"

namespace p11 {

bool der_read(const std::uint8_t* data, std::size_t size, DerItem& item) {
  if (data == nullptr || size < 2) return false;
  std::uint8_t tag = data[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags: none in these fields
  std::size_t pos = 1;
  std::size_t length = data[pos++];
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || count > size - pos) return false;  // indefinite or too long
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
  }
  if (length > size - pos) return false;
  item.tag = tag;
  item.start = data;
  item.content = data + pos;
  item.content_length = length;
  item.total_length = pos + length;
  return true;
}

namespace {

// Reads the next item of a constructed item's content and moves past it.
bool next(const std::uint8_t*& cursor, const std::uint8_t* end, DerItem& item) {
  if (!der_read(cursor, static_cast<std::size_t>(end - cursor), item)) return false;
  cursor += item.total_length;
  return true;
}

}  // namespace

bool der_certificate_fields(const std::uint8_t* data, std::size_t size,
                            CertificateFields& fields) {
  DerItem certificate, tbs, item;
  if (!der_read(data, size, certificate) || certificate.tag != 0x30 ||
      certificate.total_length != size) {
    return false;
  }
  const std::uint8_t* cursor = certificate.content;
  const std::uint8_t* end = certificate.content + certificate.content_length;
  if (!next(cursor, end, tbs) || tbs.tag != 0x30) return false;

  cursor = tbs.content;
  end = tbs.content + tbs.content_length;
  if (!next(cursor, end, item)) return false;
  if (item.tag == 0xA0 && !next(cursor, end, item)) return false;  // version
  if (item.tag != 0x02) return false;
  fields.serial = item;
  if (!next(cursor, end, item) || item.tag != 0x30) return false;  // signature algorithm
  if (!next(cursor, end, fields.issuer) || fields.issuer.tag != 0x30) return false;
  if (!next(cursor, end, item) || item.tag != 0x30) return false;  // validity
  return next(cursor, end, fields.subject) && fields.subject.tag == 0x30;
}

}  // namespace p11
