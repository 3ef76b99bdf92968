// One line on standard error for a token call that failed, naming the call
// and its CKR_ code, or for a fault of the bridge's own: the card's status
// byte alone cannot say which of the token's answers it stands for.
#pragma once

#include <string>

#include "pkcs11/p11.h"

namespace bridge {

// The name of a return value ("CKR_USER_NOT_LOGGED_IN"), or null when it is
// not one the bridge knows by name.
const char* ReturnValueName(CK_RV rv);
// "velkor4-bridge: CALL: CKR_NAME (0xHEX)[: WHAT]"
void ReportTokenCall(const char* call, CK_RV rv, const char* what = nullptr);
// "velkor4-bridge: TEXT"
void ReportFault(const std::string& text);

}  // namespace bridge
