// MD5 context handling: update and finalise as RFC 1321 gives them. Every
// block is transformed from the context's buffer; the block function itself
// lives in md5_block.cpp.
#include "soft/md5.h"

#include <cstring>

#include "soft/md5_block.h"

namespace velkor {

// Hashes a message fed in pieces of any length: the context carries the chaining state, the
// running bit count and the bytes, at most 63, that do not yet fill a block. Initialising comes
// first, then any number of updates, then one finalise, which wipes the context, so the next
// message needs a fresh start. The public functions look up the form chosen for this processor and
// pass it to the helpers that do the work.
void Md5Init(MD5Context& context) {
  context.state[0] = 0x67452301u;
  context.state[1] = 0xefcdab89u;
  context.state[2] = 0x98badcfeu;
  context.state[3] = 0x10325476u;
  context.bitCount[0] = 0;
  context.bitCount[1] = 0;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

namespace {

void UpdateInForm(BlockForm form, MD5Context& context, const std::uint8_t* data,
                  std::uint32_t length) {
  // Bytes left in the buffer by earlier calls, the total length mod 64; read before the count
  // below moves on.
  std::uint32_t waiting = (context.bitCount[0] >> 3) & 0x3f;

  std::uint32_t low = context.bitCount[0] + (length << 3);
  // A sum below the old count has wrapped, so it carries. The shift also drops the top three bits
  // of length, added below: 0x20000000 bytes add 0 here and 1 to the high word.
  if (low < context.bitCount[0]) ++context.bitCount[1];
  context.bitCount[0] = low;
  context.bitCount[1] += length >> 29;

  std::uint32_t used = 0;
  if (waiting != 0) {
    std::uint32_t room = 64 - waiting;
    if (length < room) {
      std::memcpy(context.buffer + waiting, data, length);
      return;
    }
    std::memcpy(context.buffer + waiting, data, room);
    Md5BlocksInForm(form, context.state, context.buffer, context.buffer, 1);
    used = room;
  }
  std::uint32_t wholeBlocks = (length - used) / 64;
  Md5BlocksInForm(form, context.state, context.buffer, data + used, wholeBlocks);
  used += 64 * wholeBlocks;
  // The remainder starts at offset 0, where the next call's count mod 64 expects it.
  if (length - used != 0) std::memcpy(context.buffer, data + used, length - used);
}

void StoreLittleEndian(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

void FinalInForm(BlockForm form, MD5Context& context, std::uint8_t digest[16]) {
  std::uint32_t waiting = (context.bitCount[0] >> 3) & 0x3f;
  context.buffer[waiting] = 0x80;
  // The bit count needs bytes 56 to 63. With 55 waiting, 0x80 lands at 55 and one block suffices;
  // with 56 it takes byte 56, so a second block carries the count.
  if (waiting >= 56) {
    std::memset(context.buffer + waiting + 1, 0, 63 - waiting);
    Md5BlocksInForm(form, context.state, context.buffer, context.buffer, 1);
    std::memset(context.buffer, 0, 56);
  } else {
    std::memset(context.buffer + waiting + 1, 0, 55 - waiting);
  }
  StoreLittleEndian(context.buffer + 56, context.bitCount[0]);
  StoreLittleEndian(context.buffer + 60, context.bitCount[1]);
  Md5BlocksInForm(form, context.state, context.buffer, context.buffer, 1);

  for (int i = 0; i < 4; ++i) StoreLittleEndian(digest + 4 * i, context.state[i]);
  // Cleared in wide stores: byte by byte, the clear would cost a short
  // message more than a tenth of its time. The empty asm keeps the stores,
  // as SecureClear's volatile ones are kept.
  std::memset(&context, 0, sizeof context);
  __asm__ __volatile__("" : : "r"(&context) : "memory");
}

}  // namespace

void Md5Update(MD5Context& context, const std::uint8_t* data, std::uint32_t length) {
  UpdateInForm(DigestFormsOfThisProcessor().md5, context, data, length);
}

void Md5Final(MD5Context& context, std::uint8_t digest[16]) {
  FinalInForm(DigestFormsOfThisProcessor().md5, context, digest);
}

void Md5DigestInForm(BlockForm form, const std::uint8_t* data, std::uint32_t length,
                     std::uint8_t digest[16]) {
  MD5Context context;
  Md5Init(context);
  UpdateInForm(form, context, data, length);
  FinalInForm(form, context, digest);
}

void Md5Digest(const std::uint8_t* data, std::uint32_t length, std::uint8_t digest[16]) {
  Md5DigestInForm(DigestFormsOfThisProcessor().md5, data, length, digest);
}

}  // namespace velkor
