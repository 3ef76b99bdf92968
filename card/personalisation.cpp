#include "card/personalisation.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "card/card_files.h"
#include "card/identity_record.h"
#include "card/log_reset.h"
#include "card/passphrases.h"
#include "card/passthrough.h"
#include "card/secure_clear.h"
#include "config/settings.h"
#include "include/velkor4.h"
#include "platform/platform.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

// A row gives the key number, the record length, the header and the source of the material. The
// length counts header and material together: 11 is 5 + 6 for the PIN, 13 is 5 + 8 for the second
// passphrase, 21 is 5 + 16 for a full key.
const KeyRow kGeneralKeys[kGeneralKeyCount] = {
    {0, 11, {0x3A, 0xF1, 0xEF, 0x04, 0x55}, KeyMaterial::kPin},               // passphrase 0
    {1, 13, {0x3A, 0xF3, 0xEF, 0x06, 0x55}, KeyMaterial::kSecondPassphrase},  // passphrase 1
    {0, 21, {0x37, 0xF1, 0xEF, 0xFF, 0xAA}, KeyMaterial::kFirstKey},
    {0, 21, {0x38, 0xF1, 0xEF, 0xFF, 0xAA}, KeyMaterial::kSecondKey},
};

// The row of length 13 takes just the first 8 bytes of the second key. The two rows after it store
// the same masked UK under key numbers 6 and 7.
const KeyRow kTokenKeys[kTokenKeyCount] = {
    {3, 13, {0x3B, 0xF1, 0xEF, 0x02, 0xFF}, KeyMaterial::kSecondKeyHead},
    {6, 21, {0x30, 0xF3, 0xEF, 0x00, 0x01}, KeyMaterial::kMaskedUk},
    {7, 21, {0x31, 0xF3, 0xEF, 0x00, 0x01}, KeyMaterial::kMaskedUk},
};

namespace {

// The token's key written before its key table: writekey (0x3B, 2, 8, key).
constexpr std::uint8_t kTokenWriteKeyKind = 0x3B;
constexpr std::uint8_t kTokenWriteKeyNumber = 2;
// The first key has 16 bytes, but the driver is told a length of 8.
constexpr std::uint8_t kTokenWriteKeyLength = 8;

// The authentication key selected before the general key table.
constexpr std::uint8_t kAuthenticationKey = 1;

constexpr std::uint8_t kIssuerFile = 0x11;
constexpr std::uint8_t kFilledFile = 0x13;
constexpr std::uint8_t kCountingFile = 0x14;
constexpr std::size_t kFilledFileLength = 16;
constexpr std::size_t kCountingFileLength = 256;

constexpr std::array<std::uint8_t, kFilledFileLength> kFilledContent = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr std::array<std::uint8_t, kCountingFileLength> CountingBytes() {
  std::array<std::uint8_t, kCountingFileLength> bytes{};
  // The index runs from 0 to 255, so the cast to a byte loses nothing.
  for (std::size_t i = 0; i < kCountingFileLength; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}
constexpr std::array<std::uint8_t, kCountingFileLength> kCountingContent = CountingBytes();

// The issuer record's fixed texts, 16 bytes each: 8 letters, 8 spaces.
constexpr char kIssuerName[] = "ORVANTIS        ";
constexpr char kIssuerProduct[] = "MEDRALIK        ";
// The 17th byte is the terminating NUL, which BuildIssuerRecord leaves out by copying 16.
static_assert(sizeof kIssuerName == 17 && sizeof kIssuerProduct == 17, "16 bytes each");

// The sources of key material of one WriteICcard call.
struct KeySources {
  const std::uint8_t* pin6;
  const std::uint8_t* firstKey16;
  const std::uint8_t* secondKey16;
  const std::uint8_t* maskedUk16;
};

const std::uint8_t* MaterialOf(KeyMaterial material, const KeySources& sources) {
  switch (material) {
    case KeyMaterial::kPin:
      return sources.pin6;
    case KeyMaterial::kSecondPassphrase:
      return settings::kSecondPassphrase.data();
    case KeyMaterial::kFirstKey:
      return sources.firstKey16;
    case KeyMaterial::kSecondKey:
    case KeyMaterial::kSecondKeyHead:
      return sources.secondKey16;
    case KeyMaterial::kMaskedUk:
      return sources.maskedUk16;
  }
  // Reached just for a value outside the cases above. CreateKeys copies from the result without a
  // null test, so a new kind of material needs its own case.
  return nullptr;
}

std::uint8_t CreateKeys(const PortContext& context, const KeyRow* rows, std::size_t count,
                        const KeySources& sources) {
  for (std::size_t i = 0; i < count; ++i) {
    const KeyRow& row = rows[i];
    // Has to hold the longest row, 21 bytes in the tables here.
    std::uint8_t record[kKeyRecordMaxLength] = {};
    std::memcpy(record, row.header, kKeyHeaderLength);
    std::memcpy(record + kKeyHeaderLength, MaterialOf(row.material, sources),
                row.recordLength - kKeyHeaderLength);
    const std::uint8_t result =
        CallDriver(context, &DriverEntryTable::createkey, Arg{row.key}, Arg{row.recordLength},
                   static_cast<const std::uint8_t*>(record));
    // Wiped before the result is looked at, so that the early return leaves no key material on the
    // stack.
    SecureClear(record, sizeof record);
    if (result != VK_OK) return result;
  }
  return VK_OK;
}

std::uint8_t AppendIdentityRecord(const PortContext& context, std::uint8_t file, std::uint8_t tag,
                                  const std::uint8_t* value16) {
  std::uint8_t record[kIdentityRecordLength];
  BuildIdentityRecord(tag, value16, record);
  const std::uint8_t result =
      CallDriver(context, &DriverEntryTable::appendrec, Arg{file}, Arg{kIdentityRecordLength},
                 static_cast<const std::uint8_t*>(record));
  SecureClear(record, sizeof record);  // the UK record is key material
  return result;
}

std::uint8_t WriteTokenFile(const PortContext& context, std::uint8_t file,
                            const std::uint8_t* content, std::size_t length) {
  const std::uint8_t result =
      CallDriver(context, &DriverEntryTable::selectfile, Arg{0}, Arg{0}, Arg{file});
  if (result != VK_OK) return result;
  // The length must not be squeezed into a byte: the counting file has 256 bytes, which would
  // become 0.
  return CallDriver(context, &DriverEntryTable::updatebin, static_cast<Arg>(length), content);
}

std::uint8_t PersonaliseToken(const PortContext& context, const std::uint8_t* id16,
                              const std::uint8_t* uk16, const std::uint8_t* firstKey16,
                              const std::uint8_t* secondKey16) {
  std::uint8_t result =
      CallDriver(context, &DriverEntryTable::writekey, Arg{kTokenWriteKeyKind},
                 Arg{kTokenWriteKeyNumber}, Arg{kTokenWriteKeyLength}, firstKey16);
  if (result != VK_OK) return result;

  std::uint8_t maskedUk[kIdentityValueLength];
  for (std::size_t i = 0; i < kIdentityValueLength; ++i) {
    // XOR with one fixed byte can be undone by applying the same mask again. The UK record in the
    // identity files holds the unmasked value.
    maskedUk[i] = static_cast<std::uint8_t>(uk16[i] ^ settings::kKeyMask);
  }
  result = CreateKeys(context, kTokenKeys, kTokenKeyCount,
                      KeySources{nullptr, firstKey16, secondKey16, maskedUk});
  SecureClear(maskedUk, sizeof maskedUk);
  if (result != VK_OK) return result;

  std::uint8_t issuer[kIssuerRecordLength];
  BuildIssuerRecord(id16, issuer);
  result = WriteTokenFile(context, kIssuerFile, issuer, sizeof issuer);
  if (result != VK_OK) return result;
  result = WriteTokenFile(context, kFilledFile, kFilledContent.data(), kFilledContent.size());
  if (result != VK_OK) return result;
  return WriteTokenFile(context, kCountingFile, kCountingContent.data(), kCountingContent.size());
}

std::uint8_t PersonaliseCard(const PortContext& context, const std::uint8_t* pin6,
                             const std::uint8_t* firstKey16, const std::uint8_t* secondKey16,
                             std::uint8_t port) {
  // Goes by port number instead of context because SetAuthenticationKey does its own port lookup.
  // It has to succeed before any general key is created.
  const std::uint8_t result = SetAuthenticationKey(kAuthenticationKey, port);
  if (result != VK_OK) return result;
  return CreateKeys(context, kGeneralKeys, kGeneralKeyCount,
                    KeySources{pin6, firstKey16, secondKey16, nullptr});
}

}  // namespace

// Layout: byte 0 'U', bytes 1 to 8 the date, 9 to 24 the name, 25 to 40 the product, 41 to 56 the
// ID, byte 57 'N', byte 58 the value 1. Whatever follows stays zero.
void BuildIssuerRecord(const std::uint8_t* id16, std::uint8_t (&record)[kIssuerRecordLength]) {
  std::memset(record, 0, kIssuerRecordLength);
  record[0] = 'U';
  const platform::LocalDate date = platform::GetLocalDate();
  char digits[40];  // room for any int, so nothing is cut short
  // Zero padding keeps the fields at fixed places: month 3 and day 7 become 0307. With a
  // four-digit year the text is exactly the 8 characters copied next.
  std::snprintf(digits, sizeof digits, "%04d%02d%02d", date.year, date.month, date.day);
  std::memcpy(record + 1, digits, 8);
  std::memcpy(record + 9, kIssuerName, 16);
  std::memcpy(record + 25, kIssuerProduct, 16);
  std::memcpy(record + 41, id16, kIdentityValueLength);
  record[57] = 'N';
  record[58] = 0x01;
}

// Needs logCount from 3 to 253; ResetLog tests that as the last step, after records and keys are
// written. On the token port pin6 is not used, and on other ports id16 and uk16 go into the
// identity records alone.
std::uint8_t WriteICcard(const std::uint8_t* id16, const std::uint8_t* uk16,
                         const std::uint8_t* pin6, const std::uint8_t* firstKey16,
                         const std::uint8_t* secondKey16, std::uint8_t logCount,
                         std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  const bool token = port == kTokenPort;
  std::uint8_t result;
  if (token) {
    std::uint32_t scratch = 0;  // the driver's pass-on cell; its content is not used
    result = VerifyPasswd(settings::kAdminPassphrase.data(), &scratch, port);
    if (result != VK_OK) return result;
  }
  // Records are numbered in append order: ID is record 1 of file 1, P record 2.
  result = AppendIdentityRecord(*context, kIdentityFile, kIdentityTag, id16);
  if (result != VK_OK) return result;
  // UK goes to a file of its own, so this append does not shift the numbers of ID and P.
  result = AppendIdentityRecord(*context, kUkFile, kIdentityTag, uk16);
  if (result != VK_OK) return result;
  // P starts as sixteen zero bytes. The record must exist from now on because ModifyP rewrites
  // record 2 and does not append.
  const std::uint8_t zeroP[kIdentityValueLength] = {};
  result = AppendIdentityRecord(*context, kIdentityFile, kPTag, zeroP);
  if (result != VK_OK) return result;
  result = token ? PersonaliseToken(*context, id16, uk16, firstKey16, secondKey16)
                 : PersonaliseCard(*context, pin6, firstKey16, secondKey16, port);
  if (result != VK_OK) return result;
  return ResetLog(logCount, port);
}

}  // namespace velkor
