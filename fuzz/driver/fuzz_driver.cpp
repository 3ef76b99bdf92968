// A hostile driver module: every answer comes from the fuzz stream.
//
// Each entry point takes, in this order: its status byte, then the values
// of its output lengths, then the bytes of its output buffers. A status byte
// below 0x80 means success ("1"); any other byte b answers b & 0x7F, a code
// that may mean anything to the library. Lengths written back through a
// pointer are one byte below 0xFC, or four more bytes (little-endian) for
// any 32-bit value. An RSA or TM-data output takes a count byte first
// (0xFF: the whole room). Once the stream runs out the entry point answers
// kFeedExhausted; output bytes already taken have been written.
//
// Within the sizes that the interface fixes for each buffer, the module
// writes whatever the stream says, and it reads every input buffer over the
// length that the library hands with it, so that a short buffer is caught.
// Entry points that the library never calls abort when called.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/feed/fuzz_feed.h"

// Every entry point below is checked against the driver interface.
#define VELKOR4_DRIVER_MODULE
#include "include/velkor4_driver.h"

#define DRIVER_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

using Arg = std::uint32_t;
constexpr std::uint8_t kSuccess = 0x31;
// Results travel in a full register; only the low byte may count.
constexpr Arg kHighBits = 0x5AC3E700u;

constexpr std::size_t kTmDataRoom = 20;
constexpr std::size_t kModulusBlock = 130;  // bit count and 128 value bytes
constexpr std::size_t kGeneratedExponentRoom = 8;
constexpr std::size_t kPublicExponentBlock = 5;

using PassphraseDescriptor = VK_PASSPHRASE_DESCRIPTOR;

using RsaPublicKeyRecord = VK_RSA_PUBLIC_KEY_RECORD;

// Keeps input reads from being optimised away; calls may run side by side.
std::atomic<std::uint8_t> InputDigest;

void ReadInput(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  InputDigest.store(sum, std::memory_order_relaxed);
}

std::size_t SignedLength(Arg length) {
  auto value = static_cast<std::int32_t>(length);
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

// One driver call: its status and its outputs, in stream order.
class Answer {
 public:
  Answer() {
    std::uint8_t byte;
    if (FeedTake(&byte, 1) != 1) {
      exhausted_ = true;
      return;
    }
    status_ = byte < 0x80 ? kSuccess : static_cast<std::uint8_t>(byte & 0x7F);
  }

  void Length(std::uint32_t* place) {
    std::uint8_t first;
    if (!Take(&first, 1)) return;
    std::uint32_t value = first;
    if (first >= 0xFC) {
      std::uint8_t wide[4];
      if (!Take(wide, 4)) return;
      value = static_cast<std::uint32_t>(wide[0]) | static_cast<std::uint32_t>(wide[1]) << 8 |
              static_cast<std::uint32_t>(wide[2]) << 16 | static_cast<std::uint32_t>(wide[3]) << 24;
    }
    *place = value;
  }

  // A count byte, then that many bytes (0xFF: the whole room).
  void CountedBytes(std::uint8_t* out, std::size_t room) {
    std::uint8_t count;
    if (!Take(&count, 1)) return;
    std::size_t length = count == 0xFF ? room : (count < room ? count : room);
    Bytes(out, length);
  }

  void Bytes(std::uint8_t* out, std::size_t length) {
    if (exhausted_ || length == 0) return;
    if (FeedTake(out, length) != length) exhausted_ = true;
  }

  Arg Result() const {
    std::uint8_t status = exhausted_ ? FeedExhaustedStatus() : status_;
    FeedNoteCall(status != kSuccess);
    return kHighBits | status;
  }

 private:
  bool Take(std::uint8_t* out, std::size_t count) {
    if (exhausted_) return false;
    if (FeedTake(out, count) != count) exhausted_ = true;
    return !exhausted_;
  }

  bool exhausted_ = false;
  std::uint8_t status_ = kSuccess;
};

Arg StatusOnly() { return Answer().Result(); }

Arg RsaOutput(std::uint8_t* out, std::uint32_t* outLength) {
  Answer answer;
  answer.Length(outLength);
  answer.CountedBytes(out, FeedRsaOutputCap());
  return answer.Result();
}

[[noreturn]] void NeverCalled(const char* name) {
  std::fprintf(stderr, "fuzz driver: the library called %s, which it never calls\n", name);
  std::abort();
}

}  // namespace

DRIVER_ENTRY Arg InitCommA(Arg, std::uint32_t* mode) {
  ReadInput(mode, sizeof(*mode));
  Answer answer;
  answer.Length(mode);
  return answer.Result();
}

// closecom reports success as 0; it is no failure of the library's if the
// device does not close.
DRIVER_ENTRY Arg closecom(Arg) {
  FeedNoteCall(false);
  std::uint8_t byte;
  std::uint8_t status = FeedTake(&byte, 1) != 1 ? FeedExhaustedStatus()
                        : byte < 0x80           ? kSuccess
                                                : static_cast<std::uint8_t>(byte & 0x7F);
  return status == kSuccess ? 0 : kHighBits | status;
}

DRIVER_ENTRY Arg initAC(Arg, Arg, Arg, Arg, Arg, Arg) { return StatusOnly(); }
DRIVER_ENTRY Arg writeACdata(Arg, Arg, Arg, Arg) { return StatusOnly(); }

DRIVER_ENTRY Arg readACdata(Arg, std::uint32_t* length, std::uint8_t* buffer, Arg) {
  Answer answer;
  answer.Length(length);
  answer.CountedBytes(buffer, kTmDataRoom);
  return answer.Result();
}

DRIVER_ENTRY Arg resetICcard(Arg, Arg, Arg) { return StatusOnly(); }
DRIVER_ENTRY Arg GetICCSN(Arg, Arg) { return StatusOnly(); }
DRIVER_ENTRY Arg SetICAuthenticionKey(Arg, Arg) { return StatusOnly(); }
DRIVER_ENTRY Arg ICExternalAuthenticion(Arg) { return StatusOnly(); }

DRIVER_ENTRY Arg verifypassphrase(const VK_PASSPHRASE_DESCRIPTOR* descriptor, Arg, void*, Arg) {
  const auto* passphrase = static_cast<const PassphraseDescriptor*>(descriptor);
  ReadInput(passphrase->data, passphrase->length);
  return StatusOnly();
}

DRIVER_ENTRY Arg setpassphrase(const VK_PASSPHRASE_DESCRIPTOR* current, Arg, const VK_PASSPHRASE_DESCRIPTOR* next, Arg) {
  const auto* now = static_cast<const PassphraseDescriptor*>(current);
  const auto* then = static_cast<const PassphraseDescriptor*>(next);
  ReadInput(now->data, now->length);
  ReadInput(then->data, then->length);
  return StatusOnly();
}

DRIVER_ENTRY Arg changepin(const std::uint8_t* oldPin, Arg oldLength, const std::uint8_t* newPin,
                           Arg newLength, Arg) {
  ReadInput(oldPin, oldLength);
  ReadInput(newPin, newLength);
  return StatusOnly();
}

DRIVER_ENTRY Arg unlockphrase(Arg) { NeverCalled("unlockphrase"); }

// The two values are the application's, of sizes the library does not know.
DRIVER_ENTRY Arg pinunblock(const std::uint8_t*, const std::uint8_t*, Arg, Arg) {
  return StatusOnly();
}
DRIVER_ENTRY Arg Reloadpin(const std::uint8_t*, const std::uint8_t*, Arg, Arg) {
  return StatusOnly();
}

#ifndef FUZZ_DRIVER_WITHOUT_CREATEDF
DRIVER_ENTRY Arg createDF(Arg) { NeverCalled("createDF"); }
#endif

DRIVER_ENTRY Arg createfile(Arg, Arg length, const std::uint8_t* attributes, Arg) {
  ReadInput(attributes, length);
  return StatusOnly();
}

#ifndef FUZZ_DRIVER_WITHOUT_SELECTDF
DRIVER_ENTRY Arg selectDF(Arg, Arg) { return StatusOnly(); }
#endif

DRIVER_ENTRY Arg selectfile(Arg, Arg, Arg, Arg) { return StatusOnly(); }
DRIVER_ENTRY Arg erasedf(Arg) { return StatusOnly(); }

DRIVER_ENTRY Arg updatebin(Arg length, const std::uint8_t* data, Arg) {
  ReadInput(data, length);
  return StatusOnly();
}

DRIVER_ENTRY Arg readbin(Arg length, std::uint8_t* buffer, Arg) {
  Answer answer;
  answer.Bytes(buffer, length);
  return answer.Result();
}

DRIVER_ENTRY Arg readbinwithoffset(Arg) { NeverCalled("readbinwithoffset"); }

DRIVER_ENTRY Arg appendrec(Arg, Arg length, const std::uint8_t* record, Arg) {
  ReadInput(record, length);
  return StatusOnly();
}

DRIVER_ENTRY Arg readrec(Arg, Arg, Arg length, std::uint8_t* buffer, Arg) {
  Answer answer;
  answer.Bytes(buffer, length);
  return answer.Result();
}

DRIVER_ENTRY Arg writerec(Arg, Arg, Arg length, const std::uint8_t* record, Arg) {
  ReadInput(record, length);
  return StatusOnly();
}

DRIVER_ENTRY Arg writePblicKey(Arg, const VK_RSA_PUBLIC_KEY_RECORD* publicKey, Arg) {
  const auto* key = static_cast<const RsaPublicKeyRecord*>(publicKey);
  ReadInput(key->modulus, kModulusBlock);
  ReadInput(key->exponent, kPublicExponentBlock);
  return StatusOnly();
}

DRIVER_ENTRY Arg createkey(Arg, Arg length, const std::uint8_t* record, Arg) {
  ReadInput(record, length);
  return StatusOnly();
}

DRIVER_ENTRY Arg writekey(Arg, Arg, Arg length, const std::uint8_t* data, Arg) {
  ReadInput(data, length);
  return StatusOnly();
}

DRIVER_ENTRY Arg rsaPublicEncrypt(Arg) { NeverCalled("rsaPublicEncrypt"); }
DRIVER_ENTRY Arg rsaPrivateDecrypt(Arg) { NeverCalled("rsaPrivateDecrypt"); }

DRIVER_ENTRY Arg rsaPrivateEncrypt(Arg, const std::uint8_t* in, Arg inLength, std::uint8_t* out,
                                   std::uint32_t* outLength, Arg) {
  ReadInput(in, inLength);
  return RsaOutput(out, outLength);
}

DRIVER_ENTRY Arg rsaPublicDecrypt(const VK_RSA_PUBLIC_KEY_RECORD* publicKey, const std::uint8_t* in, Arg inLength,
                                  std::uint8_t* out, std::uint32_t* outLength, Arg) {
  const auto* key = static_cast<const RsaPublicKeyRecord*>(publicKey);
  ReadInput(key->modulus, kModulusBlock);
  ReadInput(key->exponent, kPublicExponentBlock);
  ReadInput(in, inLength);
  return RsaOutput(out, outLength);
}

DRIVER_ENTRY Arg rsaPublicDecryptUsePKFile(Arg, const std::uint8_t* in, Arg inLength,
                                           std::uint8_t* out, std::uint32_t* outLength, Arg) {
  ReadInput(in, inLength);
  return RsaOutput(out, outLength);
}

DRIVER_ENTRY Arg RsaGeneratekey(Arg, VK_RSA_PUBLIC_KEY_RECORD* publicKey, Arg) {
  auto* key = static_cast<RsaPublicKeyRecord*>(publicKey);
  Answer answer;
  answer.Bytes(key->modulus, kModulusBlock);
  answer.Bytes(key->exponent, kGeneratedExponentRoom);
  return answer.Result();
}

DRIVER_ENTRY Arg UEAEncryptDecrypt(Arg, const std::uint8_t* in, Arg length, std::uint8_t* out,
                                   std::uint32_t* scratch, Arg) {
  ReadInput(in, SignedLength(length));
  Answer answer;
  answer.Length(scratch);
  answer.Bytes(out, SignedLength(length));
  return answer.Result();
}

DRIVER_ENTRY Arg GetChallenge(Arg, Arg, Arg) { return StatusOnly(); }

DRIVER_ENTRY Arg getlsUseK(Arg, Arg, Arg, Arg, Arg length, std::uint8_t* out, Arg) {
  Answer answer;
  answer.Bytes(out, SignedLength(length));
  return answer.Result();
}

DRIVER_ENTRY Arg WriteLogRec(Arg, Arg length, const std::uint8_t* record, Arg) {
  ReadInput(record, length);
  return StatusOnly();
}
