// Exports of the certificate files.
#include "api/arguments.h"
#include "card/certificates.h"
#include "include/velkor4.h"

using namespace velkor;

// Passes the certificate file calls on to namespace velkor, narrowing file numbers and ports to
// their low bytes. Lengths, offsets and counts keep all 32 bits.
static_assert(sizeof(unsigned int) == sizeof(std::uint32_t), "32-bit length");

extern "C" {

VK_API VK_RESULT VK_CALL WriteCER(unsigned int file8, unsigned int length,
                                  const unsigned char* body, unsigned int port) {
  return velkor::WriteCER(Low8(file8), length, body, Low8(port));
}

VK_API VK_RESULT VK_CALL ReadCER(unsigned int file8, unsigned int* length, unsigned char* body,
                                 unsigned int port) {
  // The cast hands over the caller's own length variable, which is why its width is asserted at
  // the top.
  return velkor::ReadCER(Low8(file8), reinterpret_cast<std::uint32_t*>(length), body, Low8(port));
}

VK_API VK_RESULT VK_CALL ReadCERwithoffset(unsigned int file8, unsigned int offset,
                                           unsigned int count, unsigned char* out,
                                           unsigned int port) {
  // Offset and count are neither added nor compared here, so any bound on their sum is up to the
  // inner function.
  return velkor::ReadCERwithoffset(Low8(file8), offset, count, out, Low8(port));
}

}  // extern "C"
