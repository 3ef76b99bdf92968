// Status bytes of the virtual card, as an enumeration for its own code. The
// values come from the C header, which C callers include.
#pragma once

#include <cstdint>

#include "sim/velkor_sim_status.h"

namespace sim {

enum Status : std::uint8_t {
  kOk = VELKOR_SIM_OK,
  kNullArgument = VELKOR_SIM_NULL_ARGUMENT,
  kDeviceNotOpen = VELKOR_SIM_DEVICE_NOT_OPEN,
  kNoSuchFile = VELKOR_SIM_NO_SUCH_FILE,
  kNoFileSelected = VELKOR_SIM_NO_FILE_SELECTED,
  kWrongFileKind = VELKOR_SIM_WRONG_FILE_KIND,
  kFileExists = VELKOR_SIM_FILE_EXISTS,
  kFull = VELKOR_SIM_FULL,
  kRecordNotFound = VELKOR_SIM_RECORD_NOT_FOUND,
  kOutOfRange = VELKOR_SIM_OUT_OF_RANGE,
  kWrongPassphrase = VELKOR_SIM_WRONG_PASSPHRASE,
  kBlocked = VELKOR_SIM_BLOCKED,
  kNotVerified = VELKOR_SIM_NOT_VERIFIED,
  kNoSuchKey = VELKOR_SIM_NO_SUCH_KEY,
  kNoChallenge = VELKOR_SIM_NO_CHALLENGE,
  kCryptoFailure = VELKOR_SIM_CRYPTO_FAILURE,
  kDamagedImage = VELKOR_SIM_DAMAGED_IMAGE,
  kImageIoFailure = VELKOR_SIM_IMAGE_IO_FAILURE,
  kImageReadOnly = VELKOR_SIM_IMAGE_READ_ONLY,
  kNotSupported = VELKOR_SIM_NOT_SUPPORTED,
  kNoCard = VELKOR_SIM_NO_CARD,
  kBusy = VELKOR_SIM_BUSY,
};

constexpr std::uint32_t kCloseOk = VELKOR_SIM_CLOSE_OK;

}  // namespace sim
