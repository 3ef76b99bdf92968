// Exports of the card and reader pass-through subsystem.
#include "api/arguments.h"
#include "card/passthrough.h"
#include "include/velkor4.h"

using namespace velkor;

extern "C" {

// Relays card and reader calls to namespace velkor, narrowing just those arguments that the inner
// call takes as 8 or 16 bits. The port is cut to a byte throughout, while arguments such as a and
// b here keep their full 32 bits.
VK_API VK_RESULT VK_CALL ResetIC(unsigned int a, unsigned int b, unsigned int port) {
  return velkor::ResetIC(a, b, Low8(port));
}

VK_API VK_RESULT VK_CALL GetICSerialNum(unsigned int a, unsigned int port) {
  return velkor::GetICSerialNum(a, Low8(port));
}

VK_API VK_RESULT VK_CALL SelectICDF(unsigned int directory16, unsigned int port) {
  // The directory is the one 16-bit argument in these exports: a slot of 0x00013F00 becomes
  // 0x3F00. Low8 would drop its upper byte and leave 0x00.
  return velkor::SelectICDF(Low16(directory16), Low8(port));
}

VK_API VK_RESULT VK_CALL ICExternAuth(unsigned int port) {
  return velkor::ICExternAuth(Low8(port));
}

VK_API VK_RESULT VK_CALL GetICR(unsigned int a8, unsigned int b, unsigned int port) {
  // The first argument is narrowed and the second is not, unlike ResetIC, which passes both whole.
  return velkor::GetICR(Low8(a8), b, Low8(port));
}

VK_API VK_RESULT VK_CALL GetReaderStatus(unsigned int a, unsigned int b, unsigned int c,
                                         unsigned int d, unsigned int e, unsigned int port) {
  return velkor::GetReaderStatus(a, b, c, d, e, Low8(port));
}

VK_API VK_RESULT VK_CALL ReadTMdata(unsigned int selector8, unsigned int* length,
                                    unsigned char* buffer, unsigned int port) {
  // Guards the pointer cast in the next statement, the only one among these exports.
  static_assert(sizeof(unsigned int) == sizeof(std::uint32_t), "32-bit length");
  return velkor::ReadTMdata(Low8(selector8), reinterpret_cast<std::uint32_t*>(length), buffer,
                            Low8(port));
}

VK_API VK_RESULT VK_CALL WriteTMdata(unsigned int a8, unsigned int b8, unsigned int c,
                                     unsigned int port) {
  return velkor::WriteTMdata(Low8(a8), Low8(b8), c, Low8(port));
}

}  // extern "C"
