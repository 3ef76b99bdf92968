// The PKCS#11 side of the bridge: the token module of each open device,
// loaded by absolute path and initialised once per process, and one token
// session per open device (opened at InitCommA, closed at closecom). The
// callers hold the card module's lock, so these need none of their own.
// When the module is unloaded with devices still open, their sessions are
// closed and the token modules it initialised are finalised.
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
  std::string model;
  std::string manufacturer;
  std::string module;  // the token module's path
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
// Login state belongs to the whole process (every session of the token
// module on that token), and the application may hold it too: the bridge
// logs out only a login of its own. Whether the bridge logged the token in,
// and noting that it did or that it logged out.
bool BridgeHoldsLogin(const TokenDevice& token);
void NoteBridgeLogin(const TokenDevice& token, bool held);

}  // namespace bridge
