// The PKCS#11 side of the bridge: the token module of each open device,
// loaded by absolute path and initialised once per process, and one token
// session per open device (opened at InitCommA, closed at closecom). The
// callers hold the card module's lock, so these need none of their own.
#pragma once

#include <string>

#include "pkcs11/p11.h"
#include "sim/sim_status.h"

namespace bridge {

struct TokenDevice {
  CK_FUNCTION_LIST_PTR functions = nullptr;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  std::string serial;  // the token's serial number, trimmed
  std::string label;
};

// Opens the device's token session from the configuration (closing one
// left open); the card's "not open" status when the line, the module or the
// token is missing.
sim::Status OpenToken(unsigned device);
void CloseToken(unsigned device);
// The device's open token, or null.
TokenDevice* Token(unsigned device);
// The token's current flags (CKF_...); 0 when they cannot be read.
CK_FLAGS TokenFlags(const TokenDevice& token);

}  // namespace bridge
