// Exports of the signed record with header and the card log.
#include "api/arguments.h"
#include "card/card_log.h"
#include "card/signed_record.h"
#include "include/velkor4.h"

using namespace velkor;

extern "C" {

// Forwards the signed record and card log calls to namespace velkor. Flags, types, record numbers,
// key indexes and ports shrink to a byte, but dataLength stays whole. Output buffers carry no
// size, so the caller must provide the room that their names give.
VK_API VK_RESULT VK_CALL SignDatawithHead(unsigned int logFlag8, unsigned int type8,
                                          const unsigned char* tag17, unsigned int keyIndex8,
                                          const unsigned char* data, unsigned int dataLength,
                                          unsigned char* out190, unsigned int port) {
  return velkor::SignDatawithHead(Low8(logFlag8), Low8(type8), tag17, Low8(keyIndex8), data,
                                  dataLength, out190, Low8(port));
}

VK_API VK_RESULT VK_CALL ReadLog(unsigned int record8, unsigned char* out20, unsigned int port) {
  return velkor::ReadLog(Low8(record8), out20, Low8(port));
}

// Both count and data are writable pointers beside out190, so the caller supplies three separate
// buffers and none of them may be passed as const.
VK_API VK_RESULT VK_CALL BackupLog(const unsigned char* tag17, unsigned int keyIndex8,
                                   unsigned char* count, unsigned char* data, unsigned char* out190,
                                   unsigned int port) {
  return velkor::BackupLog(tag17, Low8(keyIndex8), count, data, out190, Low8(port));
}

}  // extern "C"
