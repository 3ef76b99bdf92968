// The state of one virtual card, as its image file stores it, and the card
// operations on that state. Nothing here does I/O or cryptography.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sim_status.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRsaBytes = 128;  // 1024-bit keys only
constexpr std::size_t kRsaPrimeBytes = kRsaBytes / 2;
constexpr std::size_t kMaxFiles = 64;
constexpr std::size_t kMaxKeys = 64;
constexpr std::size_t kMaxRsaKeys = 256;
constexpr std::size_t kMaxKeyMaterial = 64;
constexpr std::size_t kMaxExponentBytes = 8;
constexpr std::size_t kMaxRecords = 255;
constexpr std::size_t kMaxTransparentSize = 0xFFFF;
constexpr std::uint8_t kMaxTries = 3;
constexpr std::size_t kSerialBytes = 8;
constexpr std::size_t kTmBytes = 8;

// File kinds: byte 0 of an attribute record.
enum FileKind : std::uint8_t {
  kDirectory = 0x3F,
  kLinearRecords = 0x2C,  // byte 1: most records (0: 255), byte 2: longest record
  kCyclicRecords = 0x2E,  // byte 1: record count, byte 2: record length
  kTransparent = 0x28,    // bytes 1-2: size, big-endian
  kKeyArea = 0x3D,        // stored like a transparent file
  kKeyAreaSmall = 0x3E,   // stored like a transparent file
};

// Key kinds that the card treats specially; every other kind is plain material.
constexpr std::uint8_t kPassphraseKind = 0x3A;
constexpr std::uint8_t kUnblockKind = 0x37;  // its material unblocks the PIN
constexpr std::uint8_t kReloadKind = 0x38;   // its material reloads the PIN

constexpr std::size_t kAttributeBytes = 7;

struct CardFile {
  std::uint16_t id = 0;
  std::array<std::uint8_t, kAttributeBytes> attributes{};
  Bytes body;                  // transparent files: exactly the file's size
  std::vector<Bytes> records;  // record files: record 1 first
};

struct CardKey {
  std::uint8_t kind = 0;
  std::uint8_t number = 0;
  std::array<std::uint8_t, 5> header{};
  std::uint8_t triesLeft = kMaxTries;
  // Passphrases hold a salt and a derived value, never the passphrase.
  Bytes material;
};

struct RsaKey {
  std::uint8_t index = 0;
  bool hasPrivate = false;
  std::array<std::uint8_t, kRsaBytes> modulus{};
  Bytes exponent;                                         // big-endian, 1 to 8 bytes
  std::array<std::uint8_t, kRsaBytes> privateExponent{};  // zero without a private part
  // The private part as the Chinese remainder theorem uses it: the primes
  // (modulus = p * q), dP = d mod (p - 1), dQ = d mod (q - 1) and
  // qInv = q^-1 mod p, big-endian. Keys made before the card kept them have
  // none (hasCrt false, all zero) and are used through the private exponent.
  bool hasCrt = false;
  std::array<std::uint8_t, kRsaPrimeBytes> p{}, q{}, dP{}, dQ{}, qInv{};
};

struct Card {
  std::array<std::uint8_t, kSerialBytes> serial{};
  std::array<std::uint8_t, kTmBytes> tmData{};
  std::uint8_t logSequence = 0;
  std::array<std::uint8_t, 2> transportTries{{kMaxTries, kMaxTries}};
  std::vector<CardFile> files;
  std::vector<CardKey> keys;
  std::vector<RsaKey> rsaKeys;
};

// Kind-dependent checks and sizes.
bool IsKnownKind(std::uint8_t kind);
bool IsRecordKind(std::uint8_t kind);
bool IsBinaryKind(std::uint8_t kind);
// Size of a transparent file, or the record limits of a record file.
std::size_t BinarySize(const CardFile& file);
std::size_t MostRecords(const CardFile& file);
std::size_t LongestRecord(const CardFile& file);
// Whether a file's attributes make sense for the card (shared with the image check).
bool AttributesUsable(const std::array<std::uint8_t, kAttributeBytes>& attributes);

// Removes all files, keys and RSA keys and puts back the token's fixed files.
void EraseCard(Card& card);
// The files 0xFF11, 0xFF13 and 0xFF14 that a token carries without their
// being created; every virtual card has them after an erase.
void AddFixedFiles(Card& card);

// Files are found by exact identifier first, then by the identifier's low byte.
CardFile* FindFile(Card& card, std::uint16_t exactId);
CardFile* FindFileByNumber(Card& card, std::uint8_t number);

Status CreateFile(Card& card, std::uint16_t id, const std::uint8_t* attributes, std::size_t length);
Status AppendRecord(CardFile& file, const std::uint8_t* data, std::size_t length);
Status ReadRecord(const CardFile& file, std::size_t number, std::size_t length, std::uint8_t* out);
Status WriteRecord(CardFile& file, std::size_t number, const std::uint8_t* data,
                   std::size_t length);
Status UpdateBinary(CardFile& file, const std::uint8_t* data, std::size_t length);
Status ReadBinary(const CardFile& file, std::size_t length, std::uint8_t* out);

CardKey* FindKey(Card& card, std::uint8_t kind, std::uint8_t number);
// Adds or replaces a key; the caller has turned passphrases into their stored form.
Status StoreKey(Card& card, const CardKey& key);

RsaKey* FindRsaKey(Card& card, std::uint8_t index);
// Overwrites the private exponent and the CRT values with zeros.
void WipeRsaPrivate(RsaKey& key);
Status StoreRsaKey(Card& card, const RsaKey& key);

}  // namespace sim
