// The PKCS#11 declarations, from the standard's header as p11-kit ships it.
// On Windows that header packs every structure to 1 byte and exports the
// C_ functions (with the C calling convention) when CRYPTOKI_EXPORTS is set,
// which is what the standard asks of a Windows module.
#pragma once

#if defined(_WIN32) && !defined(CRYPTOKI_EXPORTS)
#define CRYPTOKI_EXPORTS 1
#endif
#include <p11-kit/pkcs11.h>
