// Exports of the card issuance and identity record subsystem.
#include "api/arguments.h"
#include "card/card_files.h"
#include "card/identity.h"
#include "card/personalisation.h"
#include "include/velkor4.h"

using namespace velkor;

extern "C" {

// Hands card issuance and identity calls to their namesakes in namespace velkor and returns the
// results as they are. Buffers pass as bare pointers: the sizes in their names are a contract with
// the caller that no type enforces.
VK_API VK_RESULT VK_CALL InitICcard(unsigned int port) { return velkor::InitICcard(Low8(port)); }

VK_API VK_RESULT VK_CALL WriteICcard(const unsigned char* id16, const unsigned char* uk16,
                                     const unsigned char* pin6, const unsigned char* key1_16,
                                     const unsigned char* key2_16, unsigned int logCount8,
                                     unsigned int port) {
  // The log count keeps only its low byte, so 255 is the largest that can be passed and 256
  // arrives as 0.
  return velkor::WriteICcard(id16, uk16, pin6, key1_16, key2_16, Low8(logCount8), Low8(port));
}

VK_API VK_RESULT VK_CALL ReadID(unsigned char* id16, unsigned int port) {
  return velkor::ReadID(id16, Low8(port));
}

VK_API VK_RESULT VK_CALL ReadP(unsigned char* p16, unsigned int port) {
  return velkor::ReadP(p16, Low8(port));
}

VK_API VK_RESULT VK_CALL ReadUK(unsigned char* uk16, unsigned int port) {
  return velkor::ReadUK(uk16, Low8(port));
}

// Takes its 16 bytes as const input, while ReadP has a writable buffer in the same place.
VK_API VK_RESULT VK_CALL ModifyP(const unsigned char* p16, unsigned int port) {
  return velkor::ModifyP(p16, Low8(port));
}

}  // extern "C"
