// Exports of the software cryptography subsystem.
#include "api/arguments.h"
#include "include/velkor4.h"
#include "soft/dha.h"
#include "soft/md5.h"
#include "soft/uea.h"

extern "C" {

// Gives C callers the software digests and ciphers. Unlike the card calls, most of these take no
// port; UEA_C does, and narrows both it and the mode to a byte.
VK_API VK_RESULT VK_CALL softMD5(const unsigned char* data, unsigned int length,
                                 unsigned char* digest16) {
  velkor::Md5Digest(data, length, digest16);
  // Nothing from Md5Digest is examined, so this export reports success whatever the input.
  return VK_OK;
}

VK_API VK_RESULT VK_CALL softDHA(const unsigned char* data, int length, unsigned char* digest,
                                 unsigned int digestLength) {
  // The length is signed here but unsigned in softMD5, so lengths above 0x7FFFFFFF cannot be
  // expressed.
  return velkor::softDHA(data, length, digest, digestLength);
}

VK_API VK_RESULT VK_CALL UEA_C(unsigned int mode8, unsigned int parameter,
                               const unsigned char* input, int length, unsigned char* output,
                               unsigned int port) {
  return velkor::UEA_C(velkor::Low8(mode8), parameter, input, length, output, velkor::Low8(port));
}

VK_API VK_RESULT VK_CALL softUEA_M(unsigned int a, unsigned int b, unsigned int c) {
  return velkor::softUEA_M(a, b, c);
}

}  // extern "C"
