#include "sim/card_model.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

struct FixedFile {
  std::uint16_t id;
  std::uint16_t size;
};
// The token's issuer record, its 16-byte file and its 256-byte table.
constexpr FixedFile kFixedFiles[] = {{0xFF11, 64}, {0xFF13, 16}, {0xFF14, 256}};

std::size_t HighLow(const CardFile& file) {
  return (static_cast<std::size_t>(file.attributes[1]) << 8) | file.attributes[2];
}

}  // namespace

bool IsKnownKind(std::uint8_t kind) {
  return kind == kDirectory || IsRecordKind(kind) || IsBinaryKind(kind);
}
bool IsRecordKind(std::uint8_t kind) { return kind == kLinearRecords || kind == kCyclicRecords; }
bool IsBinaryKind(std::uint8_t kind) {
  return kind == kTransparent || kind == kKeyArea || kind == kKeyAreaSmall;
}

std::size_t BinarySize(const CardFile& file) { return HighLow(file); }

std::size_t MostRecords(const CardFile& file) {
  std::size_t most = file.attributes[1];
  return (most == 0 && file.attributes[0] == kLinearRecords) ? kMaxRecords : most;
}

std::size_t LongestRecord(const CardFile& file) {
  std::size_t longest = file.attributes[2];
  return (longest == 0 && file.attributes[0] == kLinearRecords) ? 255 : longest;
}

bool AttributesUsable(const std::array<std::uint8_t, kAttributeBytes>& attributes) {
  std::uint8_t kind = attributes[0];
  if (!IsKnownKind(kind)) return false;
  // A cyclic file needs a fixed record count and length.
  if (kind == kCyclicRecords) return attributes[1] != 0 && attributes[2] != 0;
  return true;
}

void AddFixedFiles(Card& card) {
  for (const FixedFile& fixed : kFixedFiles) {
    if (FindFile(card, fixed.id) != nullptr) continue;
    CardFile file;
    file.id = fixed.id;
    file.attributes = {kTransparent,
                       static_cast<std::uint8_t>(fixed.size >> 8),
                       static_cast<std::uint8_t>(fixed.size & 0xFF),
                       0xF1,
                       0xF1,
                       0xFF,
                       0xFF};
    file.body.assign(fixed.size, 0xFF);
    card.files.push_back(file);
  }
}

void EraseCard(Card& card) {
  card.files.clear();
  for (CardKey& key : card.keys) std::fill(key.material.begin(), key.material.end(), 0);
  card.keys.clear();
  for (RsaKey& key : card.rsaKeys) WipeRsaPrivate(key);
  card.rsaKeys.clear();
  card.transportTries = {{kMaxTries, kMaxTries}};
  AddFixedFiles(card);
}

CardFile* FindFile(Card& card, std::uint16_t exactId) {
  for (CardFile& file : card.files) {
    if (file.id == exactId) return &file;
  }
  return nullptr;
}

CardFile* FindFileByNumber(Card& card, std::uint8_t number) {
  if (CardFile* exact = FindFile(card, number)) return exact;
  for (CardFile& file : card.files) {
    if ((file.id & 0xFF) == number) return &file;
  }
  return nullptr;
}

Status CreateFile(Card& card, std::uint16_t id, const std::uint8_t* attributes,
                  std::size_t length) {
  if (attributes == nullptr) return kNullArgument;
  if (length < kAttributeBytes) return kOutOfRange;
  CardFile file;
  file.id = id;
  std::memcpy(file.attributes.data(), attributes, kAttributeBytes);
  if (!IsKnownKind(file.attributes[0])) return kWrongFileKind;
  if (!AttributesUsable(file.attributes)) return kOutOfRange;
  if (FindFile(card, id) != nullptr) return kFileExists;
  if (card.files.size() >= kMaxFiles) return kFull;
  // A new transparent file reads as erased memory: 0xFF throughout.
  if (IsBinaryKind(file.attributes[0])) file.body.assign(BinarySize(file), 0xFF);
  card.files.push_back(file);
  return kOk;
}

Status AppendRecord(CardFile& file, const std::uint8_t* data, std::size_t length) {
  if (!IsRecordKind(file.attributes[0])) return kWrongFileKind;
  if (data == nullptr) return kNullArgument;
  if (file.attributes[0] == kCyclicRecords) {
    if (length != LongestRecord(file)) return kOutOfRange;
    // The newest record is record 1; the oldest falls out of a full file.
    if (file.records.size() >= MostRecords(file)) file.records.pop_back();
    file.records.insert(file.records.begin(), Bytes(data, data + length));
    return kOk;
  }
  if (length == 0 || length > LongestRecord(file)) return kOutOfRange;
  if (file.records.size() >= MostRecords(file)) return kFull;
  file.records.emplace_back(data, data + length);
  return kOk;
}

Status ReadRecord(const CardFile& file, std::size_t number, std::size_t length, std::uint8_t* out) {
  if (!IsRecordKind(file.attributes[0])) return kWrongFileKind;
  if (number == 0 || number > file.records.size()) return kRecordNotFound;
  const Bytes& record = file.records[number - 1];
  if (length > record.size()) return kOutOfRange;
  if (length != 0 && out == nullptr) return kNullArgument;
  if (length != 0) std::memcpy(out, record.data(), length);
  return kOk;
}

Status WriteRecord(CardFile& file, std::size_t number, const std::uint8_t* data,
                   std::size_t length) {
  if (!IsRecordKind(file.attributes[0])) return kWrongFileKind;
  if (number == 0 || number > file.records.size()) return kRecordNotFound;
  if (data == nullptr) return kNullArgument;
  bool cyclic = file.attributes[0] == kCyclicRecords;
  if (cyclic ? length != LongestRecord(file) : (length == 0 || length > LongestRecord(file))) {
    return kOutOfRange;
  }
  file.records[number - 1].assign(data, data + length);
  return kOk;
}

Status UpdateBinary(CardFile& file, const std::uint8_t* data, std::size_t length) {
  if (!IsBinaryKind(file.attributes[0])) return kWrongFileKind;
  if (length > file.body.size()) return kOutOfRange;
  if (length != 0 && data == nullptr) return kNullArgument;
  if (length != 0) std::memcpy(file.body.data(), data, length);
  return kOk;
}

Status ReadBinary(const CardFile& file, std::size_t length, std::uint8_t* out) {
  if (!IsBinaryKind(file.attributes[0])) return kWrongFileKind;
  if (length > file.body.size()) return kOutOfRange;
  if (length != 0 && out == nullptr) return kNullArgument;
  if (length != 0) std::memcpy(out, file.body.data(), length);
  return kOk;
}

CardKey* FindKey(Card& card, std::uint8_t kind, std::uint8_t number) {
  for (CardKey& key : card.keys) {
    if (key.kind == kind && key.number == number) return &key;
  }
  return nullptr;
}

Status StoreKey(Card& card, const CardKey& key) {
  if (key.material.empty() || key.material.size() > kMaxKeyMaterial) return kOutOfRange;
  if (CardKey* existing = FindKey(card, key.kind, key.number)) {
    std::fill(existing->material.begin(), existing->material.end(), 0);
    *existing = key;
    return kOk;
  }
  if (card.keys.size() >= kMaxKeys) return kFull;
  card.keys.push_back(key);
  return kOk;
}

RsaKey* FindRsaKey(Card& card, std::uint8_t index) {
  for (RsaKey& key : card.rsaKeys) {
    if (key.index == index) return &key;
  }
  return nullptr;
}

void WipeRsaPrivate(RsaKey& key) {
  key.privateExponent.fill(0);
  for (auto* value : {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv}) value->fill(0);
}

Status StoreRsaKey(Card& card, const RsaKey& key) {
  if (key.exponent.empty() || key.exponent.size() > kMaxExponentBytes) return kOutOfRange;
  if (RsaKey* existing = FindRsaKey(card, key.index)) {
    WipeRsaPrivate(*existing);
    *existing = key;
    return kOk;
  }
  if (card.rsaKeys.size() >= kMaxRsaKeys) return kFull;
  card.rsaKeys.push_back(key);
  return kOk;
}

}  // namespace sim
