// Control interface of the recording driver module: tests script its answers
// and read back every entry-point call that the library made.
#pragma once

#include <cstdint>

namespace recording {

// Entry-point slots, as the library's driver table orders them.
namespace slot {
enum : std::uint32_t {
  InitCommA = 1,
  closecom = 2,
  initAC = 3,
  writeACdata = 4,
  readACdata = 5,
  resetICcard = 6,
  GetICCSN = 7,
  SetICAuthenticionKey = 8,
  ICExternalAuthenticion = 9,
  verifypassphrase = 10,
  setpassphrase = 11,
  changepin = 12,
  unlockphrase = 13,
  pinunblock = 14,
  Reloadpin = 15,
  createDF = 16,
  createfile = 17,
  selectDF = 18,
  selectfile = 19,
  erasedf = 20,
  updatebin = 21,
  readbin = 22,
  readbinwithoffset = 23,
  appendrec = 24,
  readrec = 25,
  writerec = 26,
  writePblicKey = 27,
  createkey = 28,
  writekey = 29,
  rsaPublicEncrypt = 30,
  rsaPrivateDecrypt = 31,
  rsaPrivateEncrypt = 32,
  rsaPublicDecrypt = 33,
  rsaPublicDecryptUsePKFile = 34,
  RsaGeneratekey = 35,
  UEAEncryptDecrypt = 36,
  GetChallenge = 37,
  getlsUseK = 38,
  WriteLogRec = 39,
};
}  // namespace slot

constexpr std::uint32_t kMaxArgs = 8;
constexpr std::uint32_t kMaxData = 2200;

struct Call {
  std::uint32_t slot;               // entry-point slot 1..39
  std::uint32_t argc;               // arguments before the device byte
  std::uint32_t args[kMaxArgs];     // slots as received (pointers truncated)
  std::uint32_t device;             // the device byte
  std::uint32_t dataLength;         // bytes captured from pointer arguments
  std::uint8_t data[kMaxData];
};

// C-linkage control exports (plain cdecl), looked up by name.
using ResetFn = void (*)();
using SetDefaultFn = void (*)(std::uint32_t slot, std::uint32_t result);
// Queues one answer for the next call of slot: its result, the bytes written
// through its output pointer and the length reported through its length
// pointer (readACdata, rsa*, UEAEncryptDecrypt).
using PushAnswerFn = void (*)(std::uint32_t slot, std::uint32_t result, const std::uint8_t* out,
                              std::uint32_t outLength, std::uint32_t reportedLength);
// The n-th call from now (1-based, counted over all entry points) returns
// result instead of its answer.
using FailCallFn = void (*)(std::uint32_t callNumber, std::uint32_t result);
using CallCountFn = std::uint32_t (*)();
using GetCallFn = const Call* (*)(std::uint32_t index);

}  // namespace recording
