// WriteICcard: personalises an initialised card with its identity records,
// its keys and a fresh log; on port 21 also the issuer data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

// Where the material of a key record comes from.
enum class KeyMaterial : std::uint8_t {
  kPin,               // argument 3, 6 bytes
  kSecondPassphrase,  // the SecondPassphrase setting, 8 bytes
  kFirstKey,          // argument 4, 16 bytes
  kSecondKey,         // argument 5, 16 bytes
  kSecondKeyHead,     // the first 8 bytes of argument 5
  kMaskedUk,          // argument 2, each byte combined with KeyMask
};

// One createkey call: key number, record length (5 header bytes plus the
// material) and the header.
struct KeyRow {
  std::uint8_t key;
  std::uint8_t recordLength;
  std::uint8_t header[5];
  KeyMaterial material;
};

constexpr std::size_t kKeyHeaderLength = 5;
constexpr std::size_t kKeyRecordMaxLength = 21;
constexpr std::size_t kGeneralKeyCount = 4;
constexpr std::size_t kTokenKeyCount = 3;
extern const KeyRow kGeneralKeys[kGeneralKeyCount];
extern const KeyRow kTokenKeys[kTokenKeyCount];

// The 64-byte issuer record of file 0x11 on port 21.
constexpr std::size_t kIssuerRecordLength = 64;
void BuildIssuerRecord(const std::uint8_t* id16, std::uint8_t (&record)[kIssuerRecordLength]);

std::uint8_t WriteICcard(const std::uint8_t* id16, const std::uint8_t* uk16,
                         const std::uint8_t* pin6, const std::uint8_t* firstKey16,
                         const std::uint8_t* secondKey16, std::uint8_t logCount, std::uint8_t port);

}  // namespace velkor
