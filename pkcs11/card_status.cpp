#include "pkcs11/card_status.h"

#include "include/velkor4.h"
#include "sim/sim_status.h"

namespace p11 {

CK_RV card_result_to_rv(unsigned char result, CardCall call) {
  bool pin_call = call == CardCall::kVerifyPin || call == CardCall::kChangePin;
  switch (result) {
    case VK_OK: return CKR_OK;
    case VK_PORT_NOT_OPEN:
    case sim::kDeviceNotOpen: return CKR_DEVICE_REMOVED;
    case VK_PIN_RESERVED: return call == CardCall::kChangePin ? CKR_PIN_INVALID : CKR_DEVICE_ERROR;
    case sim::kWrongPassphrase: return pin_call ? CKR_PIN_INCORRECT : CKR_DEVICE_ERROR;
    case sim::kBlocked: return pin_call ? CKR_PIN_LOCKED : CKR_DEVICE_ERROR;
    case sim::kNoSuchKey: return pin_call ? CKR_USER_PIN_NOT_INITIALIZED : CKR_DEVICE_ERROR;
    case sim::kNotVerified: return call == CardCall::kSign ? CKR_USER_NOT_LOGGED_IN
                                                           : CKR_DEVICE_ERROR;
    case sim::kOutOfRange: return call == CardCall::kSign ? CKR_DATA_INVALID : CKR_DEVICE_ERROR;
    case sim::kNullArgument: return CKR_GENERAL_ERROR;  // a fault of ours, not of the card
    default: break;
  }
  if (call == CardCall::kOpen) return CKR_DEVICE_REMOVED;  // no port, no token
  return CKR_DEVICE_ERROR;
}

}  // namespace p11
