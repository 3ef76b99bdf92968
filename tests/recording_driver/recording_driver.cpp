// A driver module that records every call and answers from a script. The
// tests load the same module file as the library, so both share its state.
#include "tests/recording_driver/recording_driver.h"

// Every entry point below is checked against the driver interface.
#define VELKOR4_DRIVER_MODULE
#include "include/velkor4_driver.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#if defined(_WIN32)
// The entry points use __stdcall on Windows, while the Rec* control exports leave DRV_CALL out and
// keep the default convention that the header's function pointer types expect. On 32-bit x86 a
// mismatch would unbalance the stack.
#define DRV_CALL __stdcall
#define DRV_EXPORT extern "C" __declspec(dllexport)
#else
#define DRV_CALL
// The attribute keeps the symbols exported even when the module is built with hidden visibility,
// so lookup by name still finds them.
#define DRV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using recording::Call;
using u8 = std::uint8_t;
using u32 = std::uint32_t;

namespace {

// One scripted reply. The length in reported is independent of out.size(), so a test can deliver
// 256 bytes and report 129.
struct Answer {
  u32 result;
  std::vector<u8> out;
  u32 reported;
};

using PassphraseDescriptor = VK_PASSPHRASE_DESCRIPTOR;

using RsaPublicKeyRecord = VK_RSA_PUBLIC_KEY_RECORD;

// Guards all the state below; the Rec* functions take it directly and the entry points take it
// through Recorder.
std::mutex Mutex;
std::vector<Call> Log;
// Forty queues let slots 1 to 39 index directly; no entry point uses index 0.
std::deque<Answer> Answers[40];
u32 Defaults[40];
u32 FailAt = 0;  // 0: none; otherwise counts down over calls
u32 FailResult = 0;

// The caller must hold Mutex, because one thread cannot lock a std::mutex twice. FailResult keeps
// its old value, which is not read while FailAt is 0.
void ResetLocked() {
  Log.clear();
  for (auto& queue : Answers) queue.clear();
  // Unscripted calls answer the character '1' (0x31), not the number 1. The loop also covers slot
  // 2, so the closecom exception has to follow it.
  for (u32& value : Defaults) value = '1';
  Defaults[2] = 0;  // closecom reports success as 0
  FailAt = 0;
}

// Fills Defaults while the module loads. It must stay below the state it resets, since globals in
// one source file are constructed in order of definition.
struct Init {
  Init() { ResetLocked(); }
} init;

// Keeps the low 32 bits, so on a 64-bit build 0x7FFF12345678 is logged as 0x12345678. Null gives
// 0. The value serves for comparison, not for dereferencing.
u32 Arg(const void* pointer) {
  return static_cast<u32>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Records the call and returns the answer that it is to get.
class Recorder {
 public:
  // Takes the lock and holds it until the entry point returns, so choosing the answer, capturing
  // data and logging form one step. The number of args is not checked: the longest list passed
  // here has 6 values and Call has room for 8.
  Recorder(u32 slot, std::initializer_list<u32> args, u32 device) : lock_(Mutex) {
    call_.slot = slot;
    call_.argc = 0;
    for (u32 value : args) call_.args[call_.argc++] = value;
    call_.device = device;
    call_.dataLength = 0;
    // Each queued answer serves one call. Once the queue is empty the default applies, with no
    // output bytes and a reported length of 0.
    if (!Answers[slot].empty()) {
      answer_ = Answers[slot].front();
      Answers[slot].pop_front();
    } else {
      answer_ = Answer{Defaults[slot], {}, 0};
    }
    // The countdown runs over all slots: FailAt 3 lets two calls pass and hits the third. The
    // scripted answer is already taken from its queue by then, and just its result is replaced, so
    // its output bytes and length still reach the caller.
    if (FailAt != 0 && --FailAt == 0) answer_.result = FailResult;
  }
  // Logging waits until here so that the entry includes what the entry point captured after
  // construction.
  ~Recorder() { Log.push_back(call_); }

  // Appends to what earlier captures of the same call stored; a null pointer adds nothing.
  void Capture(const void* pointer, u32 length) {
    if (pointer == nullptr) return;
    // Cuts the data to the room left: with 2000 of 2200 bytes used, a 500-byte capture keeps 200.
    // dataLength therefore never passes kMaxData and the subtraction cannot wrap.
    if (length > recording::kMaxData - call_.dataLength) length = recording::kMaxData - call_.dataLength;
    std::memcpy(call_.data + call_.dataLength, pointer, length);
    call_.dataLength += length;
  }
  // Stores the length byte ahead of the data, so a length of 6 takes 7 bytes and two descriptors
  // in a row can be told apart. The pointer must not be null.
  void CaptureDescriptor(const void* pointer) {
    auto* descriptor = static_cast<const PassphraseDescriptor*>(pointer);
    Capture(&descriptor->length, 1);
    Capture(descriptor->data, descriptor->length);
  }
  // Takes a fixed 135 bytes, 130 of modulus and 5 of exponent, so whatever is captured next starts
  // at data[135]. The pointer must not be null.
  void CapturePublicKey(const void* pointer) {
    auto* record = static_cast<const RsaPublicKeyRecord*>(pointer);
    Capture(record->modulus, 130);
    Capture(record->exponent, 5);
  }
  // Writes the scripted output bytes, at most limit of them.
  void Deliver(u8* out, u32 limit = 0xFFFFFFFF) {
    // Without a limit the script alone decides how much is written, so the caller's buffer must
    // hold the whole scripted answer. A shorter answer leaves the rest of the buffer as it was.
    u32 length = static_cast<u32>(answer_.out.size());
    if (length > limit) length = limit;
    if (out != nullptr && length != 0) std::memcpy(out, answer_.out.data(), length);
  }
  void Report(u32* length) {
    if (length != nullptr) *length = answer_.reported;
  }
  const Answer& answer() const { return answer_; }
  u32 result() const { return answer_.result; }

 private:
  // Declared first so that it is destroyed last: the lock is still held while the destructor body
  // appends to Log.
  std::lock_guard<std::mutex> lock_;
  Call call_;
  Answer answer_;
};

}  // namespace

// ---- control -------------------------------------------------------------
DRV_EXPORT void RecReset() {
  std::lock_guard<std::mutex> lock(Mutex);
  ResetLocked();
}
DRV_EXPORT void RecSetDefault(u32 slot, u32 result) {
  std::lock_guard<std::mutex> lock(Mutex);
  // An unknown slot is ignored, which keeps the index inside the 40 entries.
  if (slot < 40) Defaults[slot] = result;
}
DRV_EXPORT void RecPushAnswer(u32 slot, u32 result, const u8* out, u32 outLength, u32 reported) {
  std::lock_guard<std::mutex> lock(Mutex);
  // The bytes are copied, so the caller may reuse its buffer after the call. A null out is fine
  // with an outLength of 0.
  if (slot < 40) Answers[slot].push_back(Answer{result, std::vector<u8>(out, out + outLength), reported});
}
DRV_EXPORT void RecFailCall(u32 callNumber, u32 result) {
  std::lock_guard<std::mutex> lock(Mutex);
  // Replaces a countdown still under way; 0 cancels it.
  FailAt = callNumber;
  FailResult = result;
}
DRV_EXPORT u32 RecCallCount() {
  std::lock_guard<std::mutex> lock(Mutex);
  return static_cast<u32>(Log.size());
}
DRV_EXPORT const Call* RecGetCall(u32 index) {
  std::lock_guard<std::mutex> lock(Mutex);
  // The pointer leads into Log and the lock ends with this call. A later recorded call can move
  // the vector's storage and RecReset empties it, so callers must copy the entry before either
  // happens.
  return index < Log.size() ? &Log[index] : nullptr;
}

// ---- the 39 entry points -------------------------------------------------
DRV_EXPORT u32 DRV_CALL InitCommA(u32 device, u32* mode) {
  // Logs the mode's value rather than its address; 0xFFFFFFFF stands for a null pointer.
  Recorder r(1, {mode != nullptr ? *mode : 0xFFFFFFFFu}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL closecom(u32 device) {
  Recorder r(2, {}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL initAC(u32 a, u32 b, u32 c, u32 d, u32 e, u32 device) {
  Recorder r(3, {a, b, c, d, e}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL writeACdata(u32 a, u32 b, u32 c, u32 device) {
  Recorder r(4, {a, b, c}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL readACdata(u32 selector, u32* length, u8* buffer, u32 device) {
  Recorder r(5, {selector, Arg(length), Arg(buffer)}, device);
  r.Deliver(buffer);
  r.Report(length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL resetICcard(u32 a, u32 b, u32 device) {
  Recorder r(6, {a, b}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL GetICCSN(u32 a, u32 device) {
  Recorder r(7, {a}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL SetICAuthenticionKey(u32 key, u32 device) {
  Recorder r(8, {key}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL ICExternalAuthenticion(u32 device) {
  Recorder r(9, {}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL verifypassphrase(const VK_PASSPHRASE_DESCRIPTOR* descriptor, u32 index, void* passOn, u32 device) {
  Recorder r(10, {Arg(descriptor), index, Arg(passOn)}, device);
  r.CaptureDescriptor(descriptor);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL setpassphrase(const VK_PASSPHRASE_DESCRIPTOR* current, u32 index, const VK_PASSPHRASE_DESCRIPTOR* next, u32 device) {
  Recorder r(11, {Arg(current), index, Arg(next)}, device);
  // The log holds the current passphrase first and the new one after it, each behind its own
  // length byte.
  r.CaptureDescriptor(current);
  r.CaptureDescriptor(next);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL changepin(const u8* oldPin, u32 oldLength, const u8* newPin, u32 newLength, u32 device) {
  Recorder r(12, {Arg(oldPin), oldLength, Arg(newPin), newLength}, device);
  // The two PINs are stored without a separator; args[1] and args[3] give the split. Lengths 4 and
  // 6 fill data[0..3] and data[4..9].
  r.Capture(oldPin, oldLength);
  r.Capture(newPin, newLength);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL unlockphrase(u32 device) {
  Recorder r(13, {}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL pinunblock(const u8* first, const u8* second, u32 length, u32 device) {
  Recorder r(14, {Arg(first), Arg(second), length}, device);
  r.Capture(first, length);
  r.Capture(second, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL Reloadpin(const u8* first, const u8* second, u32 length, u32 device) {
  Recorder r(15, {Arg(first), Arg(second), length}, device);
  r.Capture(first, length);
  r.Capture(second, length);
  return r.result();
}
#ifndef RECORDING_DRIVER_WITHOUT_CREATEDF
// A build that defines the macro above lacks this export, while slot 16 keeps its number.
DRV_EXPORT u32 DRV_CALL createDF(u32 device) {
  Recorder r(16, {}, device);
  return r.result();
}
#endif
DRV_EXPORT u32 DRV_CALL createfile(u32 file, u32 length, const u8* attributes, u32 device) {
  Recorder r(17, {file, length, Arg(attributes)}, device);
  r.Capture(attributes, 15);  // the library builds each record in a 15-byte buffer
  return r.result();
}
#ifndef RECORDING_DRIVER_WITHOUT_SELECTDF
DRV_EXPORT u32 DRV_CALL selectDF(u32 directory, u32 device) {
  Recorder r(18, {directory}, device);
  return r.result();
}
#endif
DRV_EXPORT u32 DRV_CALL selectfile(u32 a, u32 b, u32 file, u32 device) {
  Recorder r(19, {a, b, file}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL erasedf(u32 device) {
  Recorder r(20, {}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL updatebin(u32 length, const u8* data, u32 device) {
  Recorder r(21, {length, Arg(data)}, device);
  r.Capture(data, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL readbin(u32 length, u8* buffer, u32 device) {
  Recorder r(22, {length, Arg(buffer)}, device);
  // Never writes more than the caller asked for: a 42-byte answer to a 2-byte read delivers 2
  // bytes.
  r.Deliver(buffer, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL readbinwithoffset(u32 device) {
  Recorder r(23, {}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL appendrec(u32 file, u32 length, const u8* record, u32 device) {
  Recorder r(24, {file, length, Arg(record)}, device);
  r.Capture(record, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL readrec(u32 file, u32 record, u32 length, u8* buffer, u32 device) {
  Recorder r(25, {file, record, length, Arg(buffer)}, device);
  r.Deliver(buffer, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL writerec(u32 file, u32 record, u32 length, const u8* data, u32 device) {
  Recorder r(26, {file, record, length, Arg(data)}, device);
  r.Capture(data, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL writePblicKey(u32 key, const VK_RSA_PUBLIC_KEY_RECORD* publicKey, u32 device) {
  Recorder r(27, {key, Arg(publicKey)}, device);
  r.CapturePublicKey(publicKey);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL createkey(u32 key, u32 length, const u8* record, u32 device) {
  Recorder r(28, {key, length, Arg(record)}, device);
  r.Capture(record, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL writekey(u32 a, u32 b, u32 length, const u8* data, u32 device) {
  Recorder r(29, {a, b, length, Arg(data)}, device);
  r.Capture(data, length);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL rsaPublicEncrypt(u32 device) {
  Recorder r(30, {}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL rsaPrivateDecrypt(u32 device) {
  Recorder r(31, {}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL rsaPrivateEncrypt(u32 key, const u8* in, u32 inLength, u8* out, u32* outLength, u32 device) {
  Recorder r(32, {key, Arg(in), inLength, Arg(out), Arg(outLength)}, device);
  // The input is captured before the output is delivered, so a call that uses one buffer for both
  // still logs the original input.
  r.Capture(in, inLength);
  r.Deliver(out);
  r.Report(outLength);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL rsaPublicDecrypt(const VK_RSA_PUBLIC_KEY_RECORD* publicKey, const u8* in, u32 inLength, u8* out, u32* outLength, u32 device) {
  Recorder r(33, {Arg(publicKey), Arg(in), inLength, Arg(out), Arg(outLength)}, device);
  // The key's 135 bytes come first in the log, so the input block starts at data[135].
  r.CapturePublicKey(publicKey);
  r.Capture(in, inLength);
  r.Deliver(out);
  r.Report(outLength);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL rsaPublicDecryptUsePKFile(u32 keyFile, const u8* in, u32 inLength, u8* out, u32* outLength, u32 device) {
  Recorder r(34, {keyFile, Arg(in), inLength, Arg(out), Arg(outLength)}, device);
  r.Capture(in, inLength);
  r.Deliver(out);
  r.Report(outLength);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL RsaGeneratekey(u32 key, VK_RSA_PUBLIC_KEY_RECORD* publicKey, u32 device) {
  Recorder r(35, {key, Arg(publicKey)}, device);
  auto* record = static_cast<RsaPublicKeyRecord*>(publicKey);
  // The loop stops at 138, which is 130 modulus bytes plus 8 of exponent; a shorter answer leaves
  // the remaining fields alone. With no answer bytes the record is not touched at all.
  const auto& out = r.answer().out;
  // Answer bytes 0..129 fill the modulus block, the rest the exponent block.
  for (std::size_t i = 0; i < out.size() && i < 138; ++i) {
    if (i < 130) record->modulus[i] = out[i];
    else record->exponent[i - 130] = out[i];
  }
  return r.result();
}
DRV_EXPORT u32 DRV_CALL UEAEncryptDecrypt(u32 parameter, const u8* in, u32 length, u8* out, u32* scratch, u32 device) {
  Recorder r(36, {parameter, Arg(in), length, Arg(out), Arg(scratch)}, device);
  // A length such as 0xFFFFFFF0 is -16 when read as signed and is skipped. Capture would cut it to
  // 2200 and read that far past the caller's data.
  if (static_cast<int>(length) > 0) r.Capture(in, length);
  r.Deliver(out);
  r.Report(scratch);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL GetChallenge(u32 a, u32 b, u32 device) {
  Recorder r(37, {a, b}, device);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL getlsUseK(u32 a, u32 b, u32 c, u32 parameter, u32 length, u8* out, u32 device) {
  Recorder r(38, {a, b, c, parameter, length, Arg(out)}, device);
  // The requested length is logged but does not limit the delivery.
  r.Deliver(out);
  return r.result();
}
DRV_EXPORT u32 DRV_CALL WriteLogRec(u32 a, u32 length, const u8* record, u32 device) {
  Recorder r(39, {a, length, Arg(record)}, device);
  r.Capture(record, length);
  return r.result();
}
