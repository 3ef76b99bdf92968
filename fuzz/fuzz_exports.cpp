// Fuzz target: a sequence of exports chosen by the input, on open and closed
// ports, against the fuzz driver modules, whose answers come from the same
// input in call order.
//
// Input: repeated [operation byte][its arguments], the driver answers of
// each export following its arguments. Caller buffers have exactly the sizes
// that the interface documents and are guarded. After every call:
//  - no guard byte changed (and AddressSanitizer saw no stray access);
//  - on a port that is not open the result is "d", no driver entry point
//    was called and no output was touched (WriteCER's "f" and BackupLog's
//    count, which are documented to come first, apart);
//  - on an open port "1" never follows a driver call that failed;
//  - the documented limits of what comes back hold (certificate length,
//    slices inside the body, ID values untouched on failure, ...).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/feed/fuzz_feed.h"
#include "fuzz/support/guarded_buffer.h"
#include "fuzz/support/library_under_test.h"

using fuzz_support::GuardedBuffer;
using fuzz_support::Require;

namespace {

// Filled once by LLVMFuzzerInitialize. An export the library lacks is a null pointer here, which
// NEEDS tests before an operation goes on; CloseCom and InitComPort are required at start-up and
// so can be called without that test.
fuzz_support::Exports Api;
// Full path of the pool file inside the private system directory, set once at start-up.
// ResetLibraryState deletes the file before each input, so that no input sees what an earlier one
// left there.
std::string PoolFile;

// The port table as the library documents it: 20 entries scanned in order;
// a registration takes the first entry that is free or holds the port (so a
// reopened port may hold two entries), a close clears the first one.
struct ModelEntry {
  // Needed beside the number because 0 is a valid port: a cleared entry, ModelEntry{}, also holds
  // port 0 and only this flag tells the two apart.
  bool used;
  std::uint8_t port;
};
// What the library's own table should hold at this moment. Only OpenPort, DoCloseCom and
// ResetLibraryState change it, each after the library has answered, and every check that depends
// on an open port reads it through IsOpen.
ModelEntry PortModel[20];

// Picks the entry a close must clear, and null means the port is not open. With a port held twice,
// clearing the first entry leaves the second, so the port still counts as open.
ModelEntry* FirstEntryOf(std::uint8_t port) {
  for (ModelEntry& entry : PortModel) {
    if (entry.used && entry.port == port) return &entry;
  }
  return nullptr;
}

// The free test and the match test share one pass, so a free entry ahead of the port's own wins.
// Open 5 and 6 into entries 0 and 1, close 5, then open 6 again: it takes entry 0 as well, and two
// closes are needed before 6 is closed. Searching for the port first would break the match with
// the library. Null means a full table without this port.
ModelEntry* EntryForRegistration(std::uint8_t port) {
  for (ModelEntry& entry : PortModel) {
    if (!entry.used || entry.port == port) return &entry;
  }
  return nullptr;
}

constexpr std::uint32_t kWideBits = 0x3C5A0000u;  // only the low bits of 8/16-bit slots count
// Bounds the work of one input; bytes left after the 48th operation are not read.
constexpr std::size_t kOperationsPerInput = 48;
constexpr std::uint8_t kFavouritePorts[] = {21, 0, 9, 20, 47, 90, 99, 35};
// Values next to the limits tested below (65, 128, 1022) and next to the ends of the 16-bit and
// 32-bit ranges. BufferLength and CheckedNumber pick from them by remainder, so adding or removing
// an entry changes which one a saved input selects.
constexpr std::uint32_t kEdgeLengths[] = {
    0,    1,      6,       16,         17,         23,         64,         65,        66,
    127,  128,    129,     255,        256,        1021,       1022,       1023,      1024,
    4096, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFE};

// On an empty stream FeedTake copies nothing and the initial 0 is returned. An operation that
// starts near the end of the input therefore still runs to completion, with zeros for its
// remaining arguments.
std::uint8_t Byte() {
  std::uint8_t value = 0;
  FeedTake(&value, 1);
  return value;
}

std::uint32_t Half() { return Byte() | static_cast<std::uint32_t>(Byte()) << 8; }

std::uint32_t Word() { return Half() | Half() << 16; }

// Puts a live byte under fixed high bits: a stream byte of 0x15 becomes 0x3C5A0015. An export that
// used the whole slot instead of its low byte would act on a different value, so checks on such an
// argument mask it with 0xFF first.
std::uint32_t Arg8() { return kWideBits | Byte(); }
std::uint32_t Arg16() { return kWideBits | Half(); }

// Ports: mostly 0 to 99, a few favourites, and numbers that are no port.
std::uint32_t Port() {
  // Picks 0 to 99 stand for themselves, 100 to 191 choose a favourite, and 192 to 255 stay as they
  // are, above the highest port that may open. For example, 100 % 8 is 4 and gives port 47, while
  // 200 stays 200.
  std::uint8_t pick = Byte();
  std::uint32_t port = pick < 100 ? pick : pick < 0xC0 ? kFavouritePorts[pick % 8] : pick;
  return kWideBits | port;
}

// Asks the model, not the library. Since only opening and closing change the model, the answer is
// the same before and after any other export, and the checks may ask it after the call.
bool IsOpen(std::uint32_t port) { return FirstEntryOf(port & 0xFF) != nullptr; }

// A length the caller backs with a buffer of exactly that many bytes.
std::uint32_t BufferLength() {
  std::uint32_t value = Half();
  if (value >= 0xF000) {
    // About one value in sixteen takes this path. Edges above 4096 are reduced, because the caller
    // allocates this many bytes: 0xFFFF becomes 65535 % 1300 = 535. The result is therefore at
    // most 4096.
    std::uint32_t edge = kEdgeLengths[value % (sizeof(kEdgeLengths) / sizeof(kEdgeLengths[0]))];
    return edge <= 4096 ? edge : edge % 1300;
  }
  return value % 1300;
}

// A length or offset that the library must check before it uses it.
std::uint32_t CheckedNumber() {
  // Unlike BufferLength, this returns the huge edges unreduced, so the result may be as large as
  // 0xFFFFFFFF. It must not be used directly as a buffer size; callers cap their buffer
  // themselves.
  std::uint32_t value = Half();
  if (value >= 0xF000)
    return kEdgeLengths[value % (sizeof(kEdgeLengths) / sizeof(kEdgeLengths[0]))];
  return value % 1300;
}

// A signed length of at most a few hundred bytes either way.
std::int32_t SignedLength() {
  // The remainder keeps the sign of the 16-bit value, which gives -300 to 300. For example, 0xFFFF
  // is -1 and stays -1, and 0x8000 is -32768 and becomes -260.
  auto value = static_cast<std::int16_t>(Half());
  return value % 301;
}

// A negative length is backed by no bytes at all, so an export that treats it as a size reaches
// outside the buffer at its first access.
std::size_t Room(std::int32_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// Everything that holds for a call on a port: call before inspecting outputs.
void CheckPortCall(const char* name, std::uint32_t port, std::uint8_t result) {
  // Relies on the driver counts having been reset just before the export ran, as NEEDS does;
  // otherwise calls of an earlier operation would be blamed on this one. Callers may pass the
  // export call itself as the result argument, because it is evaluated before this body reads the
  // counts. On an open port any result other than "1" is accepted.
  if (!IsOpen(port)) {
    Require(result == VK_PORT_NOT_OPEN, "a closed port did not give \"d\" in", name);
    Require(FeedCallCount() == 0, "a driver was called for a closed port by", name);
  } else if (result == VK_OK) {
    Require(FeedFailureCount() == 0, "\"1\" reported after a failed driver call by", name);
  }
}

void CheckUntouchedWhenClosed(const char* name, std::uint32_t port, const GuardedBuffer& out) {
  if (!IsOpen(port)) Require(out.Unchanged(), "a closed port's output was written by", name);
}

// Has to open an operation, before any argument is read: it returns from the enclosing function
// when the export is missing, so that only the operation byte is consumed. It is not wrapped in a
// block because kName must stay visible to the rest of the function. Setting the cap to 128 undoes
// the 256 that a signing operation may have left behind.
#define NEEDS(name)                \
  if (Api.name == nullptr) return; \
  const char* const kName = #name; \
  FeedSetRsaOutputCap(128);        \
  FeedResetCounts()

// ---- ports and modules --------------------------------------------------

void OpenPort(const char* name, std::uint32_t port) {
  std::uint8_t number = port & 0xFF;
  // Reset for each port and not only once in NEEDS, since a run opens 21 ports in a row and one
  // port's failed driver call must not count against the next.
  FeedResetCounts();
  std::uint8_t result = Api.InitComPort(port, Word());
  if (result != VK_OK) return;  // nothing registered; an earlier entry stays
  Require(FeedFailureCount() == 0, "\"1\" reported after a failed driver call by", name);
  Require(number < 100, "a port above 99 was opened by", name);
  // The entry is looked up only after a reported success, so a refused open leaves the model as it
  // was. A null entry here means the library accepted a port although all 20 entries hold other
  // ports.
  ModelEntry* entry = EntryForRegistration(number);
  Require(entry != nullptr, "a port opened into a full table by", name);
  *entry = ModelEntry{true, number};
}

// One port, or now and then a run of 21 ports from it: more than the table holds.
void DoInitComPort() {
  NEEDS(InitComPort);
  std::uint32_t port = Port();
  int count = Byte() % 8 == 7 ? 21 : 1;
  // The numbers wrap at 256, so a run from 250 covers 250 to 255 and then 0 to 14. A run from 90
  // crosses 99, and OpenPort then requires that 100 to 110 are not opened.
  for (int i = 0; i < count; ++i) OpenPort(kName, kWideBits | ((port & 0xFF) + i) % 256);
}

void DoCloseCom() {
  NEEDS(CloseCom);
  std::uint32_t port = Port();
  std::uint8_t result = Api.CloseCom(port);
  // The model still shows the state before the close, so this entry tells which results are
  // allowed.
  ModelEntry* entry = FirstEntryOf(port & 0xFF);
  if (entry != nullptr) {
    // Both results clear the entry below: a driver that fails to close does not keep the port
    // registered.
    Require(result == VK_CLOSED || result == VK_CLOSE_DRIVER_FAILED, "bad result of", kName);
    *entry = ModelEntry{};
  } else {
    Require(result == VK_CLOSE_NOT_OPEN, "a closed port was not reported by", kName);
    Require(FeedCallCount() == 0, "a driver was called for a closed port by", kName);
  }
}

void DoGetAllComStatus() {
  NEEDS(GetAllComStatus);
  Api.GetAllComStatus(Word(), Word(), Word(), Word(), Word(), Word(), Word(), Word(), Word());
  Require(FeedCallCount() == 0, "a driver was called by", kName);
}

void DoGetDllList() {
  NEEDS(GetDllList);
  const VK_MODULE_SLOT* slots = Api.GetDllList();
  Require(slots != nullptr, "no module table from", kName);
  for (int i = 0; i < 10; ++i) {
    const VK_MODULE_SLOT& slot = slots[i];
    // Checked for empty slots too, whereas a name and a valid row are demanded only of slots that
    // hold a module handle.
    Require(std::memchr(slot.name, 0, sizeof(slot.name)) != nullptr, "unterminated name in", kName);
    if (slot.handle != nullptr) {
      Require(slot.name[0] != '\0' && slot.row < 10, "a loaded slot without name or row in", kName);
    }
  }
}

// ---- pass-through -------------------------------------------------------

void DoResetIC() {
  NEEDS(ResetIC);
  std::uint32_t a = Word(), b = Word(), port = Port();
  CheckPortCall(kName, port, Api.ResetIC(a, b, port));
}

void DoGetICSerialNum() {
  NEEDS(GetICSerialNum);
  std::uint32_t a = Word(), port = Port();
  CheckPortCall(kName, port, Api.GetICSerialNum(a, port));
}

void DoSelectICDF() {
  NEEDS(SelectICDF);
  std::uint32_t directory = Arg16(), port = Port();
  std::uint8_t result = Api.SelectICDF(directory, port);
  CheckPortCall(kName, port, result);
  // Row 9's module lacks selectDF.
  if (IsOpen(port) && (port & 0xFF) >= 90) {
    // OpenPort admits no port above 99, so together with IsOpen the condition covers exactly ports
    // 90 to 99.
    Require(result == VK_NO_ENTRY_POINT, "a missing entry point was not reported by", kName);
  }
}

void DoICExternAuth() {
  NEEDS(ICExternAuth);
  std::uint32_t port = Port();
  CheckPortCall(kName, port, Api.ICExternAuth(port));
}

void DoGetICR() {
  NEEDS(GetICR);
  std::uint32_t a = Arg8(), b = Word(), port = Port();
  CheckPortCall(kName, port, Api.GetICR(a, b, port));
}

void DoGetReaderStatus() {
  NEEDS(GetReaderStatus);
  std::uint32_t a = Word(), b = Word(), c = Word(), d = Word(), e = Word(), port = Port();
  CheckPortCall(kName, port, Api.GetReaderStatus(a, b, c, d, e, port));
}

void DoReadTMdata() {
  NEEDS(ReadTMdata);
  std::uint32_t selector = Arg8(), port = Port();
  // The length goes into a guarded buffer instead of a local variable, so that a write beyond the
  // size of an unsigned int is noticed. The other exports that return a length are called the same
  // way.
  GuardedBuffer length(sizeof(unsigned int)), buffer(20);
  std::uint8_t result =
      Api.ReadTMdata(selector, reinterpret_cast<unsigned int*>(length.data()), buffer.data(), port);
  length.Check(kName);
  buffer.Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, length);
  CheckUntouchedWhenClosed(kName, port, buffer);
}

void DoWriteTMdata() {
  NEEDS(WriteTMdata);
  std::uint32_t a = Arg8(), b = Arg8(), c = Word(), port = Port();
  CheckPortCall(kName, port, Api.WriteTMdata(a, b, c, port));
}

// ---- passphrases ----------------------------------------------------------

void DoVerifyPasswd() {
  NEEDS(VerifyPasswd);
  GuardedBuffer pin(6), passOn(4);
  for (std::size_t i = 0; i < 6; ++i) pin.data()[i] = Byte();
  std::uint32_t port = Port();
  std::uint8_t result = Api.VerifyPasswd(pin.data(), passOn.data(), port);
  pin.Check(kName);
  passOn.Check(kName);
  CheckPortCall(kName, port, result);
  // Demanded on open ports as well and for every result, which is stricter than
  // CheckUntouchedWhenClosed.
  Require(passOn.Unchanged(), "the pass-on value was touched by", kName);
}

void DoModifyPasswd() {
  NEEDS(ModifyPasswd);
  std::uint32_t index = Arg8();
  // Only the low byte of the index decides: 0x3C5A0000 means 6-byte values and 0x3C5A0001 means
  // 8-byte ones. Testing the whole word would always give 8, because the high bits are set.
  std::size_t size = (index & 0xFF) == 0 ? 6 : 8;
  GuardedBuffer current(size), next(size);
  for (std::size_t i = 0; i < size; ++i) current.data()[i] = Byte();
  for (std::size_t i = 0; i < size; ++i) next.data()[i] = Byte();
  std::uint32_t port = Port();
  std::uint8_t result = Api.ModifyPasswd(current.data(), next.data(), index, port);
  current.Check(kName);
  next.Check(kName);
  CheckPortCall(kName, port, result);
}

void DoFAModifyPasswd() {
  NEEDS(FAModifyPasswd);
  // The new PIN is read as a text of up to 8 characters (the header's size).
  GuardedBuffer oldPin(6), newPin(8);
  for (std::size_t i = 0; i < 6; ++i) oldPin.data()[i] = Byte();
  for (std::size_t i = 0; i < 8; ++i) newPin.data()[i] = Byte();
  std::uint32_t port = Port();
  std::uint8_t result = Api.FAModifyPasswd(oldPin.data(), newPin.data(), port);
  oldPin.Check(kName);
  newPin.Check(kName);
  CheckPortCall(kName, port, result);
  // On an open port the PIN goes to the driver unless it is refused ("j").
  if (IsOpen(port) && FeedCallCount() == 0) {
    // The converse is not demanded: if a driver was called, CheckPortCall alone judges the result.
    Require(result == VK_PIN_RESERVED, "a PIN neither sent nor refused by", kName);
  }
}

// The callers run NEEDS themselves, because it must return from the operation and needs the
// export's own name. By the time this runs the counts are reset and the pointer is known to be
// present.
template <typename Export>
void UnblockOrReload(const char* name, Export function) {
  // Both values go to the driver unread; their size is the application's.
  GuardedBuffer first(8), second(8);
  first.FillPattern(Byte());
  second.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result = function(first.data(), second.data(), port);
  first.Check(name);
  second.Check(name);
  CheckPortCall(name, port, result);
}

void DoFAUnlockPass() {
  NEEDS(FAUnlockPass);
  UnblockOrReload(kName, Api.FAUnlockPass);
}

void DoFAreloadPass() {
  NEEDS(FAreloadPass);
  UnblockOrReload(kName, Api.FAreloadPass);
}

// ---- issuance and identity ----------------------------------------------

void DoInitICcard() {
  NEEDS(InitICcard);
  std::uint32_t port = Port();
  CheckPortCall(kName, port, Api.InitICcard(port));
}

void DoWriteICcard() {
  NEEDS(WriteICcard);
  GuardedBuffer id(16), uk(16), pin(6), key1(16), key2(16);
  // One stream byte fills all five inputs, each from its own offset, which leaves the rest of the
  // stream for the driver answers.
  std::uint8_t seed = Byte();
  id.FillPattern(seed);
  uk.FillPattern(seed + 1u);
  pin.FillPattern(seed + 2u);
  key1.FillPattern(seed + 3u);
  key2.FillPattern(seed + 4u);
  std::uint32_t logCount = Arg8(), port = Port();
  std::uint8_t result =
      Api.WriteICcard(id.data(), uk.data(), pin.data(), key1.data(), key2.data(), logCount, port);
  for (GuardedBuffer* buffer : {&id, &uk, &pin, &key1, &key2}) buffer->Check(kName);
  CheckPortCall(kName, port, result);
  std::uint8_t count = logCount & 0xFF;
  // Limits successes only. A count of 2 or 254 must not give "1", while a count within 3 to 253
  // may still fail for other reasons, such as a closed port or a driver error.
  if (result == VK_OK) Require(count >= 3 && count <= 253, "a bad log count accepted by", kName);
}

template <typename Export>
void ReadIdentity(const char* name, Export function) {
  std::uint32_t port = Port();
  GuardedBuffer value(16);
  std::uint8_t result = function(value.data(), port);
  value.Check(name);
  CheckPortCall(name, port, result);
  // Covers closed ports and also failures on open ones, so an export may not copy out part of a
  // value before it knows that the whole read succeeded.
  if (result != VK_OK) Require(value.Unchanged(), "output written on failure by", name);
}

void DoReadID() {
  NEEDS(ReadID);
  ReadIdentity(kName, Api.ReadID);
}
void DoReadP() {
  NEEDS(ReadP);
  ReadIdentity(kName, Api.ReadP);
}
void DoReadUK() {
  NEEDS(ReadUK);
  ReadIdentity(kName, Api.ReadUK);
}

void DoModifyP() {
  NEEDS(ModifyP);
  GuardedBuffer value(16);
  value.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result = Api.ModifyP(value.data(), port);
  value.Check(kName);
  CheckPortCall(kName, port, result);
}

// ---- certificates ---------------------------------------------------------

void DoWriteCER() {
  NEEDS(WriteCER);
  std::uint32_t file = Arg8(), length = CheckedNumber();
  // A body above 1022 bytes is refused before anything is read.
  GuardedBuffer body(length <= 1022 ? length : 0);
  body.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result = Api.WriteCER(file, length, body.data(), port);
  body.Check(kName);
  if (length > 1022) {
    Require(result == VK_CERT_TOO_LONG, "a long certificate was not refused by", kName);
    // Holds for open ports too: the length is judged before any driver is asked.
    Require(FeedCallCount() == 0, "a driver was called for a long certificate by", kName);
    // Leaves before CheckPortCall, which would demand "d" on a closed port. A length of 1023 gives
    // "f" whether or not the port is open.
    return;
  }
  CheckPortCall(kName, port, result);
}

void DoReadCER() {
  NEEDS(ReadCER);
  std::uint32_t file = Arg8(), port = Port();
  GuardedBuffer length(sizeof(unsigned int)), body(1022);
  std::uint8_t result =
      Api.ReadCER(file, reinterpret_cast<unsigned int*>(length.data()), body.data(), port);
  length.Check(kName);
  body.Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, length);
  CheckUntouchedWhenClosed(kName, port, body);
  if (result == VK_OK) {
    // Read only after a "1", since otherwise the buffer may still hold its initial fill. The bytes
    // are copied out with memcpy because they live in a byte buffer.
    unsigned int reported;
    std::memcpy(&reported, length.data(), sizeof(reported));
    Require(reported <= 1022, "a certificate longer than its room reported by", kName);
  }
}

void DoReadCERwithoffset() {
  NEEDS(ReadCERwithoffset);
  std::uint32_t file = Arg8(), offset = CheckedNumber(), count = CheckedNumber();
  // A count above 1022 can never be answered with "1", so the buffer need not grow with it: a
  // count of 0xFFFFFFFF is still passed to the library but backed by 1100 bytes.
  GuardedBuffer out(count <= 1100 ? count : 1100);
  std::uint32_t port = Port();
  std::uint8_t result = Api.ReadCERwithoffset(file, offset, count, out.data(), port);
  out.Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, out);
  if (result == VK_OK) {
    // The sum is taken in 64 bits. Offset 0xFFFFFFF0 with count 16 would wrap to 0 in 32 bits and
    // look valid; here it is 4294967296 and fails the limit.
    Require(std::uint64_t{offset} + count <= 1022, "a slice outside any body returned by", kName);
  }
}

// ---- card RSA -------------------------------------------------------------

template <typename Export>
void PrivateEncrypt(const char* name, Export function) {
  std::uint32_t key = Arg8(), inputLength = BufferLength();
  // The 128 bytes of output match the cap that NEEDS sets for the drivers. Raising one without the
  // other would make a driver itself overrun the buffer.
  GuardedBuffer input(inputLength), output(128), outputLength(sizeof(unsigned int));
  input.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result = function(key, input.data(), inputLength, output.data(),
                                 reinterpret_cast<unsigned int*>(outputLength.data()), port);
  input.Check(name);
  output.Check(name);
  outputLength.Check(name);
  CheckPortCall(name, port, result);
  CheckUntouchedWhenClosed(name, port, output);
  CheckUntouchedWhenClosed(name, port, outputLength);
}

void DoSignData() {
  NEEDS(SignData);
  PrivateEncrypt(kName, Api.SignData);
}
void DoRsaPrivateEncrypt() {
  NEEDS(rsaPrivateEncrypt);
  PrivateEncrypt(kName, Api.rsaPrivateEncrypt);
}

void DoPublicDecrypt() {
  NEEDS(PublicDecrypt);
  std::uint32_t inputLength = BufferLength();
  GuardedBuffer modulus(128), input(inputLength), output(128), outputLength(sizeof(unsigned int));
  std::uint8_t seed = Byte();
  modulus.FillPattern(seed);
  input.FillPattern(seed + 7u);
  std::uint32_t port = Port();
  std::uint8_t result =
      Api.PublicDecrypt(modulus.data(), input.data(), inputLength, output.data(),
                        reinterpret_cast<unsigned int*>(outputLength.data()), port);
  for (GuardedBuffer* buffer : {&modulus, &input, &output, &outputLength}) buffer->Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, output);
}

void DoPublicDecryptUsePKFile() {
  NEEDS(PublicDecryptUsePKFile);
  std::uint32_t keyFile = Arg8(), inputLength = BufferLength();
  GuardedBuffer input(inputLength), output(128), outputLength(sizeof(unsigned int));
  input.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result =
      Api.PublicDecryptUsePKFile(keyFile, input.data(), inputLength, output.data(),
                                 reinterpret_cast<unsigned int*>(outputLength.data()), port);
  for (GuardedBuffer* buffer : {&input, &output, &outputLength}) buffer->Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, output);
}

void DoVerifySign() {
  NEEDS(VerifySign);
  std::int32_t digestLength = SignedLength();
  std::uint32_t signatureLength = BufferLength();
  GuardedBuffer modulus(128), digest(Room(digestLength), 0), signature(signatureLength);
  std::uint8_t seed = Byte();
  modulus.FillPattern(seed);
  if (seed & 1) digest.FillPattern(seed + 1u);  // else zeros, which a driver easily matches
  signature.FillPattern(seed + 2u);
  std::uint32_t port = Port();
  std::uint8_t result = Api.VerifySign(modulus.data(), digest.data(), digestLength,
                                       signature.data(), signatureLength, port);
  for (GuardedBuffer* buffer : {&modulus, &digest, &signature}) buffer->Check(kName);
  CheckPortCall(kName, port, result);
  // Only an upper limit: 129 to 300 must not match, while lengths of zero or below are not held
  // against a "1".
  if (result == VK_OK) Require(digestLength <= 128, "a digest beyond the block matched in", kName);
}

void DoVerifySignUsePKFile() {
  NEEDS(VerifySignUsePKFile);
  std::uint32_t keyFile = Arg8();
  std::int32_t digestLength = SignedLength();
  std::uint32_t signatureLength = BufferLength();
  GuardedBuffer digest(Room(digestLength), 0), signature(signatureLength);
  std::uint8_t seed = Byte();
  if (seed & 1) digest.FillPattern(seed);
  signature.FillPattern(seed + 1u);
  std::uint32_t port = Port();
  std::uint8_t result = Api.VerifySignUsePKFile(keyFile, digest.data(), digestLength,
                                                signature.data(), signatureLength, port);
  digest.Check(kName);
  signature.Check(kName);
  CheckPortCall(kName, port, result);
  if (result == VK_OK) Require(digestLength <= 128, "a digest beyond the block matched in", kName);
}

void DoGenerateRSAKey() {
  NEEDS(GenerateRSAKey);
  std::uint32_t key = Arg8(), port = Port();
  GuardedBuffer modulus(128);
  std::uint8_t result = Api.GenerateRSAKey(key, modulus.data(), port);
  modulus.Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, modulus);
}

void DoWritePublickey() {
  NEEDS(WritePublickey);
  std::uint32_t key = Arg8();
  GuardedBuffer modulus(128);
  modulus.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result = Api.WritePublickey(key, modulus.data(), port);
  modulus.Check(kName);
  CheckPortCall(kName, port, result);
}

// ---- signed records and the log ------------------------------------------

void DoSignDatawithHead() {
  NEEDS(SignDatawithHead);
  FeedSetRsaOutputCap(256);  // the library hands over its own signature buffer
  // Mostly a logged record, so that the log write is reached.
  std::uint32_t logFlag = Byte() & 1 ? (kWideBits | '1') : Arg8();
  std::uint32_t type = Arg8();
  // Mostly the two record types, so that the deep path is reached.
  std::uint8_t typeByte = type & 0xFF;
  // Type bytes below 0x80 are rewritten, odd ones to '1' and even ones to '2', with the high bits
  // kept; 0x05 becomes '1'. Bytes from 0x80 up stay as they are and can be neither type, so the
  // refusal path is still reached.
  if (typeByte < 0x80) type = (type & ~0xFFu) | (typeByte & 1 ? '1' : '2');
  std::uint32_t key = Arg8();
  // Half of the inputs get 0 to 79 bytes, which lies on both sides of the 65-byte limit for type
  // 1; the others get the wider range of BufferLength.
  std::uint32_t dataLength = Byte() & 1 ? Byte() % 80 : BufferLength();
  GuardedBuffer tag(17), data(dataLength), out(190);
  std::uint8_t seed = Byte();
  tag.FillPattern(seed);
  data.FillPattern(seed + 1u);
  std::uint32_t port = Port();
  std::uint8_t result = Api.SignDatawithHead(logFlag, type, tag.data(), key, data.data(),
                                             dataLength, out.data(), port);
  for (GuardedBuffer* buffer : {&tag, &data, &out}) buffer->Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, out);
  // Taken again from type, since typeByte holds the value from before the rewrite.
  std::uint8_t kind = type & 0xFF;
  if (IsOpen(port) && (kind != '1' && kind != '2')) {
    Require(result == VK_BAD_RECORD && FeedCallCount() == 0 && out.Unchanged(),
            "a bad record type was not refused first by", kName);
  }
  // On a closed port "d" comes first, so this holds for open ones only. With type '1', 65 bytes
  // may go on to the driver and 66 must be refused with nothing called or written.
  if (IsOpen(port) && kind == '1' && dataLength > 65) {
    Require(result == VK_BAD_RECORD && FeedCallCount() == 0 && out.Unchanged(),
            "long type-1 data was not refused first by", kName);
  }
}

void DoReadLog() {
  NEEDS(ReadLog);
  std::uint32_t record = Arg8(), port = Port();
  GuardedBuffer out(20);
  std::uint8_t result = Api.ReadLog(record, out.data(), port);
  out.Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, out);
}

void DoBackupLog() {
  NEEDS(BackupLog);
  // Has to follow NEEDS, which sets the cap back to 128.
  FeedSetRsaOutputCap(256);
  std::uint32_t key = Arg8();
  // The data buffer has room for 254 entries of 17 bytes, 4318 in all. The count is a single byte
  // and could say 255, which is why it is checked against 254 below whatever the result.
  GuardedBuffer tag(17), count(1), data(254 * 17), out(190);
  tag.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result = Api.BackupLog(tag.data(), key, count.data(), data.data(), out.data(), port);
  for (GuardedBuffer* buffer : {&tag, &count, &data, &out}) buffer->Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, data);
  CheckUntouchedWhenClosed(kName, port, out);
  // The count is cleared before the port is looked at, so it is compared with zero where the other
  // outputs must be unchanged.
  if (!IsOpen(port)) Require(count.data()[0] == 0, "the entry count was not cleared by", kName);
  Require(count.data()[0] <= 254, "more entries than the data buffer holds from", kName);
}

void DoResetLog() {
  NEEDS(ResetLog);
  std::uint32_t count = Arg8(), port = Port();
  std::uint8_t result = Api.ResetLog(count, port);
  CheckPortCall(kName, port, result);
  std::uint8_t value = count & 0xFF;
  if (result == VK_OK) Require(value >= 3 && value <= 253, "a bad log count accepted by", kName);
}

// ---- software cryptography and the pool ----------------------------------

void DoSoftMD5() {
  NEEDS(softMD5);
  std::uint32_t length = BufferLength();
  GuardedBuffer data(length), digest(16);
  data.FillPattern(Byte());
  std::uint8_t result = Api.softMD5(data.data(), length, digest.data());
  data.Check(kName);
  digest.Check(kName);
  // There is no port argument, so no result but "1" and no driver call is acceptable, whichever
  // ports are open.
  Require(result == VK_OK && FeedCallCount() == 0, "not a plain \"1\" from", kName);
}

void DoSoftDHA() {
  NEEDS(softDHA);
  std::int32_t length = SignedLength();
  std::uint32_t width = Byte() % 20;
  // The width counts as a full 32-bit value, unlike the 8-bit slots: 0xFFFFFF10 ends in 16 but is
  // an unknown width, and nothing may be written for it.
  if (Byte() & 1) width = 0xFFFFFF00u | width;
  bool writes = width == 16 || width == 8 || width == 4;
  // An unknown width still gets 16 bytes, so a digest written by mistake lands in the buffer and
  // shows up in the Unchanged check below.
  GuardedBuffer data(Room(length)), digest(writes ? width : 16);
  data.FillPattern(Byte());
  std::uint8_t result = Api.softDHA(data.data(), length, digest.data(), width);
  data.Check(kName);
  digest.Check(kName);
  Require(result == VK_OK && FeedCallCount() == 0, "not a plain \"1\" from", kName);
  if (!writes) Require(digest.Unchanged(), "a digest written for an unknown width by", kName);
}

void DoUEA_C() {
  NEEDS(UEA_C);
  // Half of the inputs use mode 1 under the usual high bits; the rest take any low byte.
  std::uint32_t mode = Byte() & 1 ? (kWideBits | 1) : Arg8();
  std::uint32_t parameter = Word();
  std::int32_t length = SignedLength();
  GuardedBuffer input(Room(length)), output(Room(length));
  input.FillPattern(Byte());
  std::uint32_t port = Port();
  std::uint8_t result = Api.UEA_C(mode, parameter, input.data(), length, output.data(), port);
  input.Check(kName);
  output.Check(kName);
  CheckPortCall(kName, port, result);
  CheckUntouchedWhenClosed(kName, port, output);
}

void DoSoftUEA_M() {
  NEEDS(softUEA_M);
  Api.softUEA_M(Word(), Word(), Word());
  Require(FeedCallCount() == 0, "a driver was called by", kName);
}

void DoGetRandom() {
  NEEDS(GetRandom);
  GuardedBuffer out(16);
  Api.GetRandom(out.data());
  out.Check(kName);
}

void DoSetRandom() {
  NEEDS(SetRandom);
  GuardedBuffer in(16);
  in.FillPattern(Byte());
  Api.SetRandom(in.data());
  in.Check(kName);
}

using Operation = void (*)();
// One entry per export, in the order of the export table.
constexpr Operation kOperations[] = {
    DoInitICcard,
    DoWriteICcard,
    DoVerifyPasswd,
    DoModifyPasswd,
    DoUEA_C,
    DoModifyP,
    DoReadID,
    DoReadUK,
    DoReadP,
    DoSignData,
    DoSignDatawithHead,
    DoVerifySign,
    DoGenerateRSAKey,
    DoWriteCER,
    DoReadCER,
    DoSoftDHA,
    DoSoftMD5,
    DoSoftUEA_M,
    DoWritePublickey,
    DoPublicDecryptUsePKFile,
    DoVerifySignUsePKFile,
    DoInitComPort,
    DoCloseCom,
    DoGetReaderStatus,
    DoReadTMdata,
    DoWriteTMdata,
    DoResetIC,
    DoGetAllComStatus,
    DoFAUnlockPass,
    DoFAreloadPass,
    DoFAModifyPasswd,
    DoGetICR,
    DoReadCERwithoffset,
    DoICExternAuth,
    DoReadLog,
    DoResetLog,
    DoBackupLog,
    DoPublicDecrypt,
    DoSelectICDF,
    DoGetICSerialNum,
    DoGetRandom,
    DoSetRandom,
    DoRsaPrivateEncrypt,
    DoGetDllList,
};
// The operation byte is reduced by kExportCount and used as an index without a further check, so a
// shorter table would be read past its end. Reordering entries compiles, but changes which exports
// a saved input calls.
static_assert(sizeof(kOperations) / sizeof(kOperations[0]) == fuzz_support::kExportCount,
              "one operation per export");

// Every input starts from no open port and no pool file. Each entry the
// model holds must close, and nothing more.
void ResetLibraryState() {
  // With the stream empty, each driver call answers the exhausted status, which is not success.
  // That is why the closes below must report a driver failure and not a plain close.
  FeedStart(nullptr, 0);
  for (ModelEntry& entry : PortModel) {
    if (!entry.used) continue;
    // A port held twice has two entries in the model and is closed twice. The library clears its
    // first match each time, so the order of the closes does not matter.
    Require(Api.CloseCom(entry.port) == VK_CLOSE_DRIVER_FAILED,
            "the port table disagrees with the ports opened", "(CloseCom at reset)");
    entry = ModelEntry{};
  }
  // After the model's entries are gone, every number from 0 to 255 must be unknown to the library;
  // a registration the model missed shows up here.
  for (std::uint32_t port = 0; port < 256; ++port) {
    Require(Api.CloseCom(port) == VK_CLOSE_NOT_OPEN,
            "a port stayed registered beyond the ports opened", "(CloseCom at reset)");
  }
  // The result is ignored because the file need not exist.
  unlink(PoolFile.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::LoadLibraryUnderTest(Api);
  // These two cannot be skipped like other missing exports: ResetLibraryState calls CloseCom
  // without a null test, and without InitComPort no port could ever be open.
  Require(Api.CloseCom != nullptr && Api.InitComPort != nullptr, "the library lacks", "ports");
  PoolFile = fuzz_support::UsePrivateSystemDirectory() + "/tempR.txt";
  std::string missing = fuzz_support::MissingExports(Api);
  // Missing exports are only reported; NEEDS turns their operations into no-ops, so the index of
  // each remaining operation stays the same.
  if (!missing.empty())
    std::fprintf(stderr, "fuzz_exports: skipping missing exports: %s\n", missing.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Has to come before FeedStart, because it empties the stream and would otherwise discard the
  // input. Cleaning up here and not at the end also covers ports that the previous input left
  // open.
  ResetLibraryState();
  FeedStart(data, size);
  // The remaining size is tested only between operations, so each operation byte really comes from
  // the input. The export's arguments and the driver answers use up bytes as well, so the number
  // of operations depends on what was called.
  for (std::size_t step = 0; step < kOperationsPerInput && FeedRemaining() > 0; ++step) {
    kOperations[Byte() % fuzz_support::kExportCount]();
  }
  return 0;
}
