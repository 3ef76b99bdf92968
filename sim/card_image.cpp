#include "sim/card_image.h"

#include <algorithm>
#include <cstring>

#include "sim/card_crypto.h"

namespace sim {

namespace {

void Put8(Bytes& out, std::uint8_t value) { out.push_back(value); }
// Low byte first, and bits above the sixteenth are dropped: 0x1234 is written as 34 12.
void Put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}
// Low half first, which makes 0x12345678 come out as 78 56 34 12, the order Get32At expects.
void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void PutBytes(Bytes& out, const std::uint8_t* data, std::size_t length) {
  out.insert(out.end(), data, data + length);
}

// Reads from a body; every read checks the bytes left, and a failed read
// makes every later one fail too.
class Reader {
 public:
  // Borrows the bytes, which must outlive the reader.
  Reader(const std::uint8_t* data, std::size_t length) : data_(data), left_(length) {}
  bool Get8(std::uint8_t& value) {
    if (!Take(1)) return false;
    // Take has already moved data_ past the bytes it granted, so they are read at negative
    // offsets.
    value = data_[-1];
    return true;
  }
  bool Get16(std::uint32_t& value) {
    if (!Take(2)) return false;
    value = static_cast<std::uint32_t>(data_[-2]) | (static_cast<std::uint32_t>(data_[-1]) << 8);
    return true;
  }
  bool GetBytes(std::uint8_t* out, std::size_t length) {
    if (!Take(length)) return false;
    // An empty vector may hand over a null pointer, which memcpy must not get even for length 0.
    if (length != 0) std::memcpy(out, data_ - length, length);
    return true;
  }
  // Resizes before the bytes left are checked, so after a failed read out has its new length but
  // no usable content.
  bool GetVector(Bytes& out, std::size_t length) {
    out.resize(length);
    return GetBytes(out.data(), length);
  }
  bool AtEnd() const { return ok_ && left_ == 0; }

 private:
  // Compares with the bytes left before moving the pointer, so data_ never passes the end. Once
  // ok_ is false it stays so, and AtEnd is false too.
  bool Take(std::size_t length) {
    if (!ok_ || length > left_) {
      ok_ = false;
      return false;
    }
    data_ += length;
    left_ -= length;
    return true;
  }
  const std::uint8_t* data_;
  std::size_t left_;
  bool ok_ = true;
};

// Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed int
// when shifted by 24.
std::uint32_t Get32At(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// A binary body is written without a length, because DecodeFile takes it from BinarySize;
// body.size() must agree with that or everything after it is read from the wrong place. Record
// counts and record lengths get one byte each, so neither may exceed 255. A file of neither kind
// is just its id and attributes.
void EncodeFile(Bytes& out, const CardFile& file) {
  Put16(out, file.id);
  PutBytes(out, file.attributes.data(), file.attributes.size());
  if (IsBinaryKind(file.attributes[0])) {
    PutBytes(out, file.body.data(), file.body.size());
  } else if (IsRecordKind(file.attributes[0])) {
    Put8(out, static_cast<std::uint8_t>(file.records.size()));
    for (const Bytes& record : file.records) {
      Put8(out, static_cast<std::uint8_t>(record.size()));
      PutBytes(out, record.data(), record.size());
    }
  }
}

bool DecodeFile(Reader& in, CardFile& file) {
  std::uint32_t id = 0;
  if (!in.Get16(id) || !in.GetBytes(file.attributes.data(), file.attributes.size())) return false;
  file.id = static_cast<std::uint16_t>(id);
  // Comes before the size calls below, which work on a file that has only its id and attributes
  // filled in.
  if (!AttributesUsable(file.attributes)) return false;
  if (IsBinaryKind(file.attributes[0])) return in.GetVector(file.body, BinarySize(file));
  if (!IsRecordKind(file.attributes[0])) return true;
  std::uint8_t count = 0;
  if (!in.Get8(count) || count > MostRecords(file)) return false;
  bool cyclic = file.attributes[0] == kCyclicRecords;
  file.records.resize(count);
  for (Bytes& record : file.records) {
    std::uint8_t length = 0;
    if (!in.Get8(length) || length > LongestRecord(file) || length == 0) return false;
    // Cyclic records all have the full length: if LongestRecord is 20, a record of 12 bytes is
    // refused here but accepted in the other record kinds.
    if (cyclic && length != LongestRecord(file)) return false;
    if (!in.GetVector(record, length)) return false;
  }
  return true;
}

void EncodeKey(Bytes& out, const CardKey& key) {
  Put8(out, key.kind);
  Put8(out, key.number);
  PutBytes(out, key.header.data(), key.header.size());
  Put8(out, key.triesLeft);
  Put8(out, static_cast<std::uint8_t>(key.material.size()));
  PutBytes(out, key.material.data(), key.material.size());
}

bool DecodeKey(Reader& in, CardKey& key) {
  std::uint8_t length = 0;
  if (!in.Get8(key.kind) || !in.Get8(key.number) ||
      !in.GetBytes(key.header.data(), key.header.size()) || !in.Get8(key.triesLeft) ||
      !in.Get8(length)) {
    return false;
  }
  if (key.triesLeft > kMaxTries || length == 0 || length > kMaxKeyMaterial) return false;
  // PassphraseMatches answers false for a record of any other size, so such a key could never be
  // matched.
  if (key.kind == kPassphraseKind && length != kStoredPassphraseBytes) return false;
  return in.GetVector(key.material, length);
}

// An RSA key's private part: none (0), the private exponent (1, as every
// image had before the CRT values were kept), or the private exponent and
// p, q, dP, dQ and qInv, 64 bytes each (2).
constexpr std::uint8_t kNoPrivatePart = 0, kPrivateExponent = 1, kPrivateExponentAndCrt = 2;

void EncodeRsaKey(Bytes& out, const RsaKey& key) {
  Put8(out, key.index);
  Put8(out, !key.hasPrivate ? kNoPrivatePart
                            : key.hasCrt ? kPrivateExponentAndCrt : kPrivateExponent);
  PutBytes(out, key.modulus.data(), key.modulus.size());
  Put8(out, static_cast<std::uint8_t>(key.exponent.size()));
  PutBytes(out, key.exponent.data(), key.exponent.size());
  if (key.hasPrivate) PutBytes(out, key.privateExponent.data(), key.privateExponent.size());
  if (key.hasPrivate && key.hasCrt) {
    for (const auto* value : {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv}) {
      PutBytes(out, value->data(), value->size());
    }
  }
}

bool DecodeRsaKey(Reader& in, RsaKey& key) {
  std::uint8_t privatePart = 0;
  std::uint8_t exponentLength = 0;
  if (!in.Get8(key.index) || !in.Get8(privatePart) || privatePart > kPrivateExponentAndCrt ||
      !in.GetBytes(key.modulus.data(), key.modulus.size()) || !in.Get8(exponentLength)) {
    return false;
  }
  if (exponentLength == 0 || exponentLength > kMaxExponentBytes) return false;
  if ((key.modulus[0] & 0x80) == 0) return false;  // a 1024-bit modulus has its top bit set
  key.hasPrivate = privatePart != kNoPrivatePart;
  key.hasCrt = privatePart == kPrivateExponentAndCrt;
  if (!in.GetVector(key.exponent, exponentLength)) return false;
  if (key.hasPrivate && !in.GetBytes(key.privateExponent.data(), key.privateExponent.size())) {
    return false;
  }
  if (!key.hasCrt) return true;
  for (auto* value : {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv}) {
    if (!in.GetBytes(value->data(), value->size())) return false;
  }
  // Primes whose product is not the modulus are no key of this slot.
  return CrtPrimesMakeModulus(key);
}

// Fills card as it goes and may leave it half filled on failure, so DecodeCard passes a scratch
// card.
Status DecodeBody(const std::uint8_t* body, std::size_t length, Card& card) {
  Reader in(body, length);
  std::uint32_t fileCount = 0, keyCount = 0, rsaCount = 0;
  if (!in.GetBytes(card.serial.data(), card.serial.size()) ||
      !in.GetBytes(card.tmData.data(), card.tmData.size()) || !in.Get8(card.logSequence) ||
      !in.GetBytes(card.transportTries.data(), card.transportTries.size())) {
    return kDamagedImage;
  }
  for (std::uint8_t tries : card.transportTries) {
    if (tries > kMaxTries) return kDamagedImage;
  }
  // The count is limited before the resize; the field itself could ask for up to 65535 files.
  if (!in.Get16(fileCount) || fileCount > kMaxFiles) return kDamagedImage;
  card.files.resize(fileCount);
  for (std::size_t i = 0; i < card.files.size(); ++i) {
    if (!DecodeFile(in, card.files[i])) return kDamagedImage;
    // Compares with the files decoded so far, which covers each pair once.
    for (std::size_t j = 0; j < i; ++j) {
      if (card.files[j].id == card.files[i].id) return kDamagedImage;
    }
  }
  if (!in.Get16(keyCount) || keyCount > kMaxKeys) return kDamagedImage;
  card.keys.resize(keyCount);
  for (std::size_t i = 0; i < card.keys.size(); ++i) {
    if (!DecodeKey(in, card.keys[i])) return kDamagedImage;
    for (std::size_t j = 0; j < i; ++j) {
      // Kind and number together identify a key: (1, 0) and (1, 1) may both exist, a second (1, 0)
      // may not.
      if (card.keys[j].kind == card.keys[i].kind && card.keys[j].number == card.keys[i].number) {
        return kDamagedImage;
      }
    }
  }
  if (!in.Get16(rsaCount) || rsaCount > kMaxRsaKeys) return kDamagedImage;
  card.rsaKeys.resize(rsaCount);
  for (std::size_t i = 0; i < card.rsaKeys.size(); ++i) {
    if (!DecodeRsaKey(in, card.rsaKeys[i])) return kDamagedImage;
    for (std::size_t j = 0; j < i; ++j) {
      if (card.rsaKeys[j].index == card.rsaKeys[i].index) return kDamagedImage;
    }
  }
  // Bytes left over after the last RSA key also make the image damaged.
  return in.AtEnd() ? kOk : kDamagedImage;
}

}  // namespace

Bytes EncodeCard(const Card& card) {
  Bytes body;
  PutBytes(body, card.serial.data(), card.serial.size());
  PutBytes(body, card.tmData.data(), card.tmData.size());
  Put8(body, card.logSequence);
  PutBytes(body, card.transportTries.data(), card.transportTries.size());
  Put16(body, static_cast<std::uint32_t>(card.files.size()));
  for (const CardFile& file : card.files) EncodeFile(body, file);
  Put16(body, static_cast<std::uint32_t>(card.keys.size()));
  for (const CardKey& key : card.keys) EncodeKey(body, key);
  Put16(body, static_cast<std::uint32_t>(card.rsaKeys.size()));
  for (const RsaKey& key : card.rsaKeys) EncodeRsaKey(body, key);

  // The header needs the length and digest of the finished body. After the magic, the version lies
  // at offset 8, the length at 12 and the digest at 16, where DecodeCard reads them.
  Bytes image(kImageMagic, kImageMagic + sizeof(kImageMagic));
  Put32(image, kImageVersion);
  Put32(image, static_cast<std::uint32_t>(body.size()));
  std::array<std::uint8_t, 32> digest = Sha256(body.data(), body.size());
  PutBytes(image, digest.data(), digest.size());
  PutBytes(image, body.data(), body.size());
  std::fill(body.begin(), body.end(), 0);
  return image;
}

Status DecodeCard(const Bytes& image, Card& card) {
  // Comes first so that the reads at fixed header offsets stay inside the image and the
  // subtraction below cannot wrap.
  if (image.size() < kImageHeaderBytes || image.size() > kMaxImageBytes) return kDamagedImage;
  if (std::memcmp(image.data(), kImageMagic, sizeof(kImageMagic)) != 0) return kDamagedImage;
  if (Get32At(image.data() + 8) != kImageVersion) return kDamagedImage;
  std::uint32_t bodyLength = Get32At(image.data() + 12);
  // The length must match exactly, so a file that was cut short or has bytes appended is refused
  // before the digest is computed.
  if (bodyLength != image.size() - kImageHeaderBytes) return kDamagedImage;
  const std::uint8_t* body = image.data() + kImageHeaderBytes;
  std::array<std::uint8_t, 32> digest = Sha256(body, bodyLength);
  if (std::memcmp(digest.data(), image.data() + 16, digest.size()) != 0) return kDamagedImage;
  // Decoded apart from the caller's card, which therefore keeps its old content unless the whole
  // body is accepted.
  Card decoded;
  Status status = DecodeBody(body, bodyLength, decoded);
  if (status != kOk) return status;
  card = decoded;
  return kOk;
}

}  // namespace sim
