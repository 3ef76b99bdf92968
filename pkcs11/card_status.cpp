#include "pkcs11/card_status.h"

#include "include/velkor4.h"

namespace p11 {
namespace {

// The virtual card's status bytes that a caller can act on, as that card
// documents them (capital letters, apart from the library's own bytes).
enum VirtualCardCode : unsigned char {
  kNullArgument = 0x41,    // 'A'
  kBlocked = 0x42,         // 'B'
  kFull = 0x46,            // 'F'
  kNoSuchFile = 0x4E,      // 'N'
  kOutOfRange = 0x4F,      // 'O'
  kDeviceNotOpen = 0x55,   // 'U'
  kNotVerified = 0x56,     // 'V'
  kWrongPassphrase = 0x57, // 'W'
  kNoSuchKey = 0x59,       // 'Y'
};

CK_RV virtual_card_result(unsigned char result, CardCall call) {
  bool pin_call = call == CardCall::kVerifyPin || call == CardCall::kChangePin;
  // No room: the card is full, has no such file, or the value is too long.
  if (call == CardCall::kWrite &&
      (result == kFull || result == kNoSuchFile || result == kOutOfRange)) {
    return CKR_DEVICE_MEMORY;
  }
  switch (result) {
    case kDeviceNotOpen: return CKR_DEVICE_REMOVED;
    case kWrongPassphrase: return pin_call ? CKR_PIN_INCORRECT : CKR_DEVICE_ERROR;
    case kBlocked: return pin_call ? CKR_PIN_LOCKED : CKR_DEVICE_ERROR;
    case kNoSuchKey: return pin_call ? CKR_USER_PIN_NOT_INITIALIZED : CKR_DEVICE_ERROR;
    case kNotVerified: return call == CardCall::kSign ? CKR_USER_NOT_LOGGED_IN : CKR_DEVICE_ERROR;
    case kOutOfRange: return call == CardCall::kSign ? CKR_DATA_INVALID : CKR_DEVICE_ERROR;
    case kNullArgument: return CKR_GENERAL_ERROR;  // a fault of ours, not of the card
    default: break;
  }
  return CKR_DEVICE_ERROR;
}

}  // namespace

CK_RV card_result_to_rv(unsigned char result, CardCall call, bool virtual_card) {
  switch (result) {
    case VK_OK: return CKR_OK;
    case VK_PORT_NOT_OPEN: return CKR_DEVICE_REMOVED;
    case VK_PIN_RESERVED: return call == CardCall::kChangePin ? CKR_PIN_INVALID : CKR_DEVICE_ERROR;
    case VK_NO_ENTRY_POINT:
    case VK_BAD_DRIVER_LENGTH:
    case VK_BAD_DRIVER_CALL: return CKR_DEVICE_ERROR;
    case VK_NO_MEMORY: return CKR_HOST_MEMORY;
    case VK_CERT_TOO_LONG: return call == CardCall::kWrite ? CKR_DEVICE_MEMORY : CKR_DEVICE_ERROR;
    default: break;
  }
  if (call == CardCall::kOpen) return CKR_DEVICE_REMOVED;  // no port, no token
  return virtual_card ? virtual_card_result(result, call) : CKR_DEVICE_ERROR;
}

}  // namespace p11
