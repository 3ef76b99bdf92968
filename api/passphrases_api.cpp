// Exports of the passphrase subsystem.
#include "api/arguments.h"
#include "card/passphrases.h"
#include "include/velkor4.h"

using namespace velkor;

extern "C" {

// Forwards the passphrase calls to namespace velkor, reducing the port, and in ModifyPasswd the
// index, to a byte. Passphrases travel as pointers without lengths, so the caller must supply
// buffers as long as the inner functions read.
VK_API VK_RESULT VK_CALL VerifyPasswd(const unsigned char* pin6, void* passOn, unsigned int port) {
  return velkor::VerifyPasswd(pin6, passOn, Low8(port));
}

VK_API VK_RESULT VK_CALL ModifyPasswd(const unsigned char* current, const unsigned char* next,
                                      unsigned int index8, unsigned int port) {
  // Current comes before next; both have the same type, so a swapped pair would still compile. An
  // index of 0x102 arrives as 2.
  return velkor::ModifyPasswd(current, next, Low8(index8), Low8(port));
}

VK_API VK_RESULT VK_CALL FAModifyPasswd(const unsigned char* oldPin6, const unsigned char* newPin6,
                                        unsigned int port) {
  return velkor::FAModifyPasswd(oldPin6, newPin6, Low8(port));
}

VK_API VK_RESULT VK_CALL FAUnlockPass(const unsigned char* first, const unsigned char* second,
                                      unsigned int port) {
  return velkor::FAUnlockPass(first, second, Low8(port));
}

VK_API VK_RESULT VK_CALL FAreloadPass(const unsigned char* first, const unsigned char* second,
                                      unsigned int port) {
  return velkor::FAreloadPass(first, second, Low8(port));
}

}  // extern "C"
