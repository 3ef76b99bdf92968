// What a card's result byte means to a PKCS#11 caller. The library's own
// bytes (include/velkor4.h) mean the same whatever the driver; any other
// byte is the driver's, and is read only where the driver is known: the
// virtual card, recognised by its extra entry point. Other drivers' codes
// count as device errors.
#pragma once

#include "pkcs11/p11.h"

namespace p11 {

// The operation the byte answers, where one byte means different things.
// kWrite: a certificate file written, or a key generated or stored.
enum class CardCall { kOpen, kRead, kVerifyPin, kChangePin, kSign, kWrite };

CK_RV card_result_to_rv(unsigned char result, CardCall call, bool virtual_card);

// The port or the card went away: the token is gone for the caller.
inline bool is_device_failure(CK_RV rv) {
  return rv == CKR_DEVICE_REMOVED || rv == CKR_DEVICE_ERROR;
}

}  // namespace p11
