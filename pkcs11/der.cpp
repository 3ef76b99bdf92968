/*
 * Walks nested DER items with pointers into the caller's buffer and copies nothing: der_read
 * measures one item, next steps a cursor over it, and the two field finders check tags in the
 * order their structures fix. The items and number pointers handed back point into that buffer, so
 * they last no longer than it does. der_certificate_fields yields the public_key item that
 * der_rsa_public_key then takes apart. After a false result the outputs may be partly written and
 * must not be used.
 */
#include "pkcs11/der.h"

#include <cstring>

namespace p11 {

bool der_read(const std::uint8_t* data, std::size_t size, DerItem& item) {
  if (data == nullptr || size < 2) return false;
  std::uint8_t tag = data[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags: none in these fields
  std::size_t pos = 1;
  std::size_t length = data[pos++];
  // Long form: the low seven bits count the length bytes that follow. 30 82 01 0A gives count 2,
  // length 0x010A = 266, pos 4 and total_length 270. A byte below 0x80 is the length itself.
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    // pos is 2 and size at least 2 here, so the subtraction cannot wrap; four bytes at most keep
    // length within 32 bits.
    if (count == 0 || count > 4 || count > size - pos) return false;  // indefinite or too long
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
  }
  // Compared with what is left, because pos + length could wrap where size_t has 32 bits.
  if (length > size - pos) return false;
  item.tag = tag;
  item.start = data;
  item.content = data + pos;
  item.content_length = length;
  item.total_length = pos + length;
  return true;
}

namespace {

constexpr unsigned kMaxDepth = 16;  // a certificate nests far less

// Reads the next item of a constructed item's content and moves past it.
bool next(const std::uint8_t*& cursor, const std::uint8_t* end, DerItem& item) {
  // At the end of the content the size is 0, which der_read refuses, so a missing item fails just
  // as a malformed one does.
  if (!der_read(cursor, static_cast<std::size_t>(end - cursor), item)) return false;
  cursor += item.total_length;
  return true;
}

// Every item, down to the innermost constructed one, is definite and fills
// its parent exactly: what libksba is then given is sound DER in shape.
bool well_formed(const std::uint8_t* data, std::size_t size, unsigned depth) {
  // Bounds the recursion, and so the stack: the certificate itself is read at depth 0, its content
  // at depth 1.
  if (depth > kMaxDepth) return false;
  const std::uint8_t* cursor = data;
  const std::uint8_t* end = data + size;
  DerItem item;
  while (cursor != end) {
    if (!next(cursor, end, item)) return false;
    // Bit 0x20 marks a constructed item. Primitive ones are not opened, so the key inside a BIT
    // STRING is first checked by der_rsa_public_key.
    if ((item.tag & 0x20) != 0 && !well_formed(item.content, item.content_length, depth + 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool der_certificate_fields(const std::uint8_t* data, std::size_t size,
                            CertificateFields& fields) {
  DerItem certificate, tbs, item;
  if (!der_read(data, size, certificate) || certificate.tag != 0x30 ||
      certificate.total_length != size || !well_formed(data, size, 0)) {
    return false;
  }
  const std::uint8_t* cursor = certificate.content;
  const std::uint8_t* end = certificate.content + certificate.content_length;
  if (!next(cursor, end, tbs) || tbs.tag != 0x30) return false;

  cursor = tbs.content;
  end = tbs.content + tbs.content_length;
  if (!next(cursor, end, item)) return false;
  // Without a version, item already holds the serial number; with one, this reads on to it.
  if (item.tag == 0xA0 && !next(cursor, end, item)) return false;  // version
  if (item.tag != 0x02) return false;
  fields.serial = item;
  if (!next(cursor, end, item) || item.tag != 0x30) return false;  // signature algorithm
  if (!next(cursor, end, fields.issuer) || fields.issuer.tag != 0x30) return false;
  if (!next(cursor, end, item) || item.tag != 0x30) return false;  // validity
  if (!next(cursor, end, fields.subject) || fields.subject.tag != 0x30) return false;
  return next(cursor, end, fields.public_key) && fields.public_key.tag == 0x30;
}

namespace {

// A positive INTEGER's magnitude, without its leading zeros.
bool positive_integer(const DerItem& item, const std::uint8_t*& value, std::size_t& length) {
  if (item.tag != 0x02 || item.content_length == 0 || (item.content[0] & 0x80) != 0) return false;
  value = item.content;
  length = item.content_length;
  // A positive INTEGER whose top bit is set carries a leading 00: 257 bytes 00 C1 ... come out as
  // 256 starting at C1. Zero loses all its bytes and is refused.
  while (length > 0 && value[0] == 0) {
    ++value;
    --length;
  }
  return length > 0;
}

constexpr std::uint8_t kRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

}  // namespace

bool der_rsa_public_key(const DerItem& public_key, const std::uint8_t*& modulus,
                        std::size_t& modulus_length, const std::uint8_t*& exponent,
                        std::size_t& exponent_length) {
  if (public_key.tag != 0x30) return false;
  const std::uint8_t* cursor = public_key.content;
  const std::uint8_t* end = public_key.content + public_key.content_length;
  DerItem algorithm, oid, bits, key, n, e;
  if (!next(cursor, end, algorithm) || algorithm.tag != 0x30) return false;
  if (!next(cursor, end, bits) || bits.tag != 0x03 || cursor != end) return false;
  cursor = algorithm.content;
  end = algorithm.content + algorithm.content_length;
  if (!next(cursor, end, oid) || oid.tag != 0x06 || oid.content_length != sizeof kRsaEncryption ||
      std::memcmp(oid.content, kRsaEncryption, sizeof kRsaEncryption) != 0) {
    return false;
  }
  // The parameters: NULL, or absent.
  if (cursor != end) {
    DerItem parameters;
    if (!next(cursor, end, parameters) || parameters.tag != 0x05 ||
        parameters.content_length != 0 || cursor != end) {
      return false;
    }
  }
  // A BIT STRING without unused bits, holding RSAPublicKey exactly.
  if (bits.content_length < 1 || bits.content[0] != 0) return false;
  cursor = bits.content + 1;
  end = bits.content + bits.content_length;
  if (!next(cursor, end, key) || key.tag != 0x30 || cursor != end) return false;
  cursor = key.content;
  end = key.content + key.content_length;
  if (!next(cursor, end, n) || !next(cursor, end, e) || cursor != end) return false;
  return positive_integer(n, modulus, modulus_length) &&
         positive_integer(e, exponent, exponent_length);
}

}  // namespace p11
