// A driver module for the lifetime tests. Built under several module names,
// each with a mark of its own (LIFETIME_MARK).
#include "tests/lifetime/lifetime_driver.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// With __stdcall on 32-bit x86 the called function removes its own arguments from the stack, so a
// wrong parameter count shifts the caller's stack pointer.
#define DRV_CALL __stdcall
#define DRV_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#include <pthread.h>
#define DRV_CALL
// C linkage keeps the names unmangled for lookup by name, and default visibility keeps them
// exported even in a build that hides symbols.
#define DRV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Checked against the driver interface, except in the builds that are wrong
// on purpose or that use the library's exports (one of which shares a name
// with an entry point).
#if !defined(LIFETIME_LINKED) && !defined(LIFETIME_WRONG_ARGUMENT_COUNTS)
#define VELKOR4_DRIVER_MODULE
#endif
#include "include/velkor4_driver.h"
#ifdef LIFETIME_LINKED
#include "include/velkor4.h"
#endif

#ifndef LIFETIME_MARK
#error "LIFETIME_MARK names the module's mark"
#endif

using u8 = std::uint8_t;
using u32 = std::uint32_t;

namespace {

// The character '1' (0x31), not the number 1.
constexpr u8 kOk = '1';
// Size of every per-device array; as an index it is out of range, so it also serves as the value
// for no device.
constexpr u32 kDevices = 10;
constexpr u32 kCertificateBody = 32;

std::atomic<u32> Row{0};
std::atomic<u32> DelayMicros{0};
// Compared with the device number as passed, not reduced modulo kDevices, so the value 10 matches
// none of the devices 0 to 9.
std::atomic<u32> HeldDevice{kDevices};  // none
std::atomic<bool> OpenWaiting{false};
std::atomic<bool> OpenReleased{false};
std::atomic<u32> LogEntries[kDevices];
std::atomic<u32> Closes[kDevices];
std::atomic<u32> DeviceOpen[kDevices];
// Calls of readACdata and readrec now running, kept by InsideCall; closecom copies the count into
// InsideAtClose.
std::atomic<u32> Inside[kDevices];
std::atomic<u32> InsideAtClose[kDevices];

// One callback per device, run once.
struct CallbackSetting {
  std::atomic<u32> trigger{0};
  std::atomic<u32> kind{lifetime::kNone};
  std::atomic<u32> argument{0};
};
CallbackSetting Callbacks[kDevices];
// Callbacks that close another port first wait until this many are inside.
std::atomic<u32> RendezvousWanted{0};
std::atomic<u32> RendezvousArrived{0};
std::atomic<u32> CloseResults[kDevices];

// The low four bits carry the device, so LIFETIME_MARK must leave them zero: mark 0xA0 and device
// 3 give 0xA3.
u8 Mark(u32 device) { return static_cast<u8>(LIFETIME_MARK | (device & 0x0F)); }

void Fill(void* out, u32 length, u32 device) {
  if (out != nullptr && length != 0) std::memset(out, Mark(device), length);
}

// Stretches a call so that other threads can overlap it. Relaxed order is enough because the delay
// guards no other data.
void Pause() {
  if (u32 micros = DelayMicros.load(std::memory_order_relaxed)) {
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
}

using PortFn = u8(
#if defined(_WIN32)
    __stdcall
#endif
        *)(unsigned);
using OpenFn = u8(
#if defined(_WIN32)
    __stdcall
#endif
        *)(unsigned, unsigned);

// The library that loaded this module, found without loading anything.
void* LibraryExport(const char* name) {
#if defined(_WIN32)
  // GetModuleHandleA neither loads the module nor adds a reference, so there is nothing to release
  // here.
  HMODULE library = GetModuleHandleA("VELKOR4.dll");
  return library != nullptr ? reinterpret_cast<void*>(GetProcAddress(library, name)) : nullptr;
#else
  // The lifetime tests link the library, so its exports are global.
  return dlsym(RTLD_DEFAULT, name);
#endif
}

// Counts a call of the device inside the driver for as long as it lives.
struct InsideCall {
  explicit InsideCall(u32 device) : count(Inside[device % kDevices]) { count.fetch_add(1); }
  ~InsideCall() { count.fetch_sub(1); }
  std::atomic<u32>& count;
};

// Runs the configured call back into the library, once.
void MaybeCallBack(u32 trigger, u32 device) {
  // An entry point that is not the configured trigger returns early and leaves the callback armed
  // for a later call.
  CallbackSetting& callback = Callbacks[device % kDevices];
  if (callback.trigger.load() != trigger) return;
  // The exchange lets one caller take the callback even when several arrive together. It also ends
  // recursion: kReopenOwnPort enters InitCommA again, which then finds kNone.
  u32 kind = callback.kind.exchange(lifetime::kNone);
  // Row 1 and device 5 give port 15.
  u32 port = Row.load() * 10 + device;
  if (kind == lifetime::kCloseOwnPort) {
    if (auto close = reinterpret_cast<PortFn>(LibraryExport("CloseCom"))) close(port);
  } else if (kind == lifetime::kCloseOtherPort) {
    // Each callback counts itself before it waits, so the last one to arrive completes the
    // rendezvous for all of them.
    RendezvousArrived.fetch_add(1);
    // Gives up after 5000 sleeps of at least 1 ms, so a partner that never arrives delays the
    // close but cannot block it forever. With no rendezvous set, the loop ends at once.
    for (int i = 0; i < 5000 && RendezvousArrived.load() < RendezvousWanted.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (auto close = reinterpret_cast<PortFn>(LibraryExport("CloseCom"))) {
      // Kept per calling device, because the entry point returns its own result and the test has
      // no other way to see this one.
      CloseResults[device % kDevices] = close(callback.argument.load());
    }
  } else if (kind == lifetime::kEndThread) {
#if defined(_WIN32)
    // ExitThread runs no C++ destructors for this stack. The test triggers it from GetICCSN, which
    // holds no InsideCall.
    ExitThread(0);
#else
    pthread_exit(nullptr);
#endif
  } else if (kind == lifetime::kOpenOtherPort || kind == lifetime::kReopenOwnPort) {
    u32 target = kind == lifetime::kOpenOtherPort ? callback.argument.load() : port;
    if (auto open = reinterpret_cast<OpenFn>(LibraryExport("InitComPort"))) open(target, 0);
  }
}

}  // namespace

// ---- control ---------------------------------------------------------------
DRV_EXPORT void LtReset(u32 row) {
  // These are separate stores, not one atomic step, so a reset belongs between calls into the
  // driver. Inside is not cleared: an InsideCall still alive would later decrement a zero count
  // and wrap it.
  Row = row;
  DelayMicros = 0;
  HeldDevice = kDevices;
  OpenWaiting = false;
  OpenReleased = false;
  RendezvousWanted = 0;
  RendezvousArrived = 0;
  for (u32 d = 0; d < kDevices; ++d) {
    // Clearing the kind is enough to disarm a callback; the old trigger and argument then have no
    // effect.
    Callbacks[d].kind = lifetime::kNone;
    CloseResults[d] = 0;
    LogEntries[d] = 0;
    Closes[d] = 0;
    DeviceOpen[d] = 0;
    InsideAtClose[d] = 0;
  }
}
DRV_EXPORT void LtSetDelay(u32 microseconds) { DelayMicros = microseconds; }
DRV_EXPORT void LtHoldOpen(u32 device) {
  // Cleared before the device is set, so that the release of an earlier hold cannot let the new
  // one straight through.
  OpenReleased = false;
  HeldDevice = device;
}
DRV_EXPORT void LtReleaseOpen() { OpenReleased = true; }
DRV_EXPORT u32 LtOpenHeld() { return OpenWaiting.load() ? 1 : 0; }
DRV_EXPORT void LtSetCallback(u32 trigger, u32 callback, u32 device, u32 argument) {
  CallbackSetting& setting = Callbacks[device % kDevices];
  setting.trigger = trigger;
  setting.argument = argument;
  // Stored last because it arms the callback: a call that takes the new kind also sees the new
  // argument.
  setting.kind = callback;
}
DRV_EXPORT void LtSetRendezvous(u32 callbacks) {
  // Zeroed before the new target is set, or arrivals left from an earlier ring would count towards
  // this one.
  RendezvousArrived = 0;
  RendezvousWanted = callbacks;
}
DRV_EXPORT u32 LtCloseResult(u32 device) { return CloseResults[device % kDevices].load(); }
DRV_EXPORT u32 LtLogEntries(u32 device) { return LogEntries[device % kDevices].load(); }
DRV_EXPORT u32 LtCloses(u32 device) { return Closes[device % kDevices].load(); }
DRV_EXPORT u32 LtDeviceOpen(u32 device) { return DeviceOpen[device % kDevices].load(); }
DRV_EXPORT u32 LtInsideAtClose(u32 device) { return InsideAtClose[device % kDevices].load(); }

// ---- entry points ------------------------------------------------------------
DRV_EXPORT u32 DRV_CALL InitCommA(u32 device, u32*) {
  if (HeldDevice.load() == device) {
    // Tells the test, through LtOpenHeld, that the open has really reached the driver and is
    // waiting.
    OpenWaiting = true;
    while (!OpenReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OpenWaiting = false;
    // A hold serves one open; the next InitCommA of this device passes.
    HeldDevice = kDevices;
  }
  // Runs before the device is marked open, so a nested open of the same port finishes first and
  // the outer one marks it again.
  MaybeCallBack(lifetime::kOnInitCommA, device);
  DeviceOpen[device % kDevices] = 1;
  return kOk;
}
DRV_EXPORT u32 DRV_CALL closecom(u32 device) {
  // Taken on entry, so it shows whether closecom overtook calls still running on the device.
  InsideAtClose[device % kDevices] = Inside[device % kDevices].load();
  DeviceOpen[device % kDevices] = 0;
  Closes[device % kDevices].fetch_add(1);
  return 0;
}
// Like most entry points below, it ignores its arguments, takes the configured delay and reports
// success.
DRV_EXPORT u32 DRV_CALL initAC(u32, u32, u32, u32, u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL writeACdata(u32, u32, u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL readACdata(u32, u32* length, u8* buffer, u32 device) {
  // Counted before the pause, so a close that comes during the delay sees this call inside.
  InsideCall inside(device);
  Pause();
  if (length != nullptr) *length = 6;
  Fill(buffer, 6, device);
  return kOk;
}
DRV_EXPORT u32 DRV_CALL resetICcard(u32, u32, u32) { Pause(); return kOk; }
#ifdef LIFETIME_WRONG_ARGUMENT_COUNTS
// Built for one argument more than the interface has: removes 12 bytes where
// the library pushed 8.
DRV_EXPORT u32 DRV_CALL GetICCSN(u32, u32, u32) { return kOk; }
#else
DRV_EXPORT u32 DRV_CALL GetICCSN(u32, u32 device) {
  Pause();
  // Comes after the delay. This entry point has no InsideCall, so LtInsideAtClose does not cover
  // it.
  MaybeCallBack(lifetime::kOnGetICCSN, device);
  return kOk;
}
#endif
DRV_EXPORT u32 DRV_CALL SetICAuthenticionKey(u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL ICExternalAuthenticion(u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL verifypassphrase(const VK_PASSPHRASE_DESCRIPTOR*, u32, void*, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL setpassphrase(const VK_PASSPHRASE_DESCRIPTOR*, u32, const VK_PASSPHRASE_DESCRIPTOR*, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL changepin(const u8*, u32, const u8*, u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL pinunblock(const u8*, const u8*, u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL Reloadpin(const u8*, const u8*, u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL createfile(u32, u32, const u8*, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL selectDF(u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL selectfile(u32, u32, u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL erasedf(u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL updatebin(u32, const u8*, u32) { Pause(); return kOk; }
// A certificate image: a two-byte length, then a body of marks.
DRV_EXPORT u32 DRV_CALL readbin(u32 length, u8* buffer, u32 device) {
  Pause();
  // Lengths 0 and 1 are turned away here because the unsigned length - 2 would wrap.
  if (buffer == nullptr || length < 2) return kOk;
  // The body is cut to the room after the two length bytes: length 34 or more gives 32, length 10
  // gives 8.
  u32 body = length - 2 < kCertificateBody ? length - 2 : kCertificateBody;
  // Must come before the length byte and the marks, which it would otherwise erase.
  std::memset(buffer, 0, length);
  buffer[0] = static_cast<u8>(kCertificateBody);
  Fill(buffer + 2, body, device);
  return kOk;
}
DRV_EXPORT u32 DRV_CALL appendrec(u32, u32, const u8*, u32) { Pause(); return kOk; }
#ifdef LIFETIME_WRONG_ARGUMENT_COUNTS
// Built for one argument fewer: removes 16 bytes where the library pushed 20.
DRV_EXPORT u32 DRV_CALL readrec(u32, u32, u32, u8*) { return kOk; }
#else
DRV_EXPORT u32 DRV_CALL readrec(u32, u32, u32 length, u8* buffer, u32 device) {
  InsideCall inside(device);
  Pause();
  // Runs before the buffer is filled, so after closing its own port the call still has output to
  // write and is still counted inside.
  MaybeCallBack(lifetime::kOnReadrec, device);
  // Only the low byte of the length counts: 0x110 fills 16 bytes.
  Fill(buffer, length & 0xFF, device);
  return kOk;
}
#endif
DRV_EXPORT u32 DRV_CALL writerec(u32, u32, u32, const u8*, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL writePblicKey(u32, const VK_RSA_PUBLIC_KEY_RECORD*, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL createkey(u32, u32, const u8*, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL writekey(u32, u32, u32, const u8*, u32) { Pause(); return kOk; }
#ifndef LIFETIME_WITHOUT_RSA_PRIVATE_ENCRYPT
// Left out of one build so that the test can check that the module's slot for it stays null.
DRV_EXPORT u32 DRV_CALL rsaPrivateEncrypt(u32, const u8*, u32, u8* out, u32* outLength,
                                          u32 device) {
  Pause();
  // Writes a fixed 128 bytes whatever the input length, so the caller's buffer must hold that
  // many.
  Fill(out, 128, device);
  if (outLength != nullptr) *outLength = 128;
  return kOk;
}
#endif
DRV_EXPORT u32 DRV_CALL rsaPublicDecrypt(const VK_RSA_PUBLIC_KEY_RECORD*, const u8*, u32, u8* out, u32* outLength,
                                         u32 device) {
  Pause();
  Fill(out, 128, device);
  if (outLength != nullptr) *outLength = 128;
  return kOk;
}
DRV_EXPORT u32 DRV_CALL RsaGeneratekey(u32, VK_RSA_PUBLIC_KEY_RECORD*, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL GetChallenge(u32, u32, u32) { Pause(); return kOk; }
DRV_EXPORT u32 DRV_CALL WriteLogRec(u32, u32, const u8*, u32 device) {
  Pause();
  // The test compares this count with the number of records its callers saw signed on the port.
  LogEntries[device % kDevices].fetch_add(1);
  return kOk;
}

#ifdef LIFETIME_FORK_IN_CONSTRUCTOR
#include <sys/wait.h>
#include <unistd.h>
// A module whose start-up code forks (a helper process, say) while the
// library is loading it.
__attribute__((constructor)) static void ForkWhileLoading() {
  pid_t child = fork();
  // _exit skips the exit handlers and static destructors the child inherited from the parent.
  if (child == 0) _exit(0);
  // Reaps the child so that no zombie stays behind; a failed fork returns -1 and is passed over.
  if (child > 0) waitpid(child, nullptr, 0);
}
#endif

#ifdef LIFETIME_LINKED
// Uses the library, so that the module really depends on it.
DRV_EXPORT u32 LtDigestFirstByte() {
  unsigned char digest[16];
  // Length 1 leaves out the literal's terminating zero.
  softMD5(reinterpret_cast<const unsigned char*>("a"), 1, digest);
  return digest[0];
}
#endif
