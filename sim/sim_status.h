// Status bytes of the virtual card. "1" is success; every refusal has a code
// of its own. The codes are capital letters, so that none of them can be
// mistaken for one of VELKOR4's own result bytes, which it passes through.
#pragma once

#include <cstdint>

namespace sim {

enum Status : std::uint8_t {
  kOk = '1',
  kNullArgument = 'A',     // a pointer that the entry point needs is null
  kDeviceNotOpen = 'U',    // no InitCommA session for this device byte
  kNoSuchFile = 'N',       // no file with that identifier (or low byte)
  kNoFileSelected = 'S',   // updatebin/readbin before a file was selected
  kWrongFileKind = 'K',    // the file's kind does not allow the operation
  kFileExists = 'E',       // createfile for an identifier already present
  kFull = 'F',             // too many files or keys, or a linear file full
  kRecordNotFound = 'R',   // record number 0 or beyond the last record
  kOutOfRange = 'O',       // a length, size, offset, number or value out of range
  kWrongPassphrase = 'W',  // passphrase or unblock code wrong, tries left
  kBlocked = 'B',          // no tries left (also the answer to the try that blocks)
  kNotVerified = 'V',      // the PIN (passphrase 0) has not been verified
  kNoSuchKey = 'Y',        // no such passphrase, key or RSA key (or no private part)
  kNoChallenge = 'G',      // external authentication without a challenge
  kCryptoFailure = 'C',    // the cryptographic library failed
  kDamagedImage = 'D',     // card image damaged, truncated or not a card image
  kImageIoFailure = 'I',   // card image could not be read, written or replaced
  kNotSupported = 'Z',     // an entry point that this card does not provide
};

// closecom reports success as 0, as the library expects.
constexpr std::uint32_t kCloseOk = 0;

}  // namespace sim
