// The driver entry-point interface: one typed table in slot order.
//
// Every entry point uses the standard Windows calling convention with one
// 32-bit slot per argument; 8- and 16-bit values travel zero-extended in a
// full slot, and the device byte is the last argument (InitCommA apart).
// Results are read as a full register and narrowed to their low byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/driver_names.h"

#if defined(_WIN32)
#define VK_DRIVER_CALL __stdcall
#else
#define VK_DRIVER_CALL
#endif

namespace velkor {

using Arg = std::uint32_t;  // one argument slot: a number or an 8/16-bit value
using Dev = std::uint32_t;  // the device byte, in its own slot

struct DriverEntryTable {
  // Slot 0: low byte is the device byte of a PortContext; 0 in the module table.
  std::uint32_t device_slot;
  Arg(VK_DRIVER_CALL* InitCommA)(Dev device, std::uint32_t* mode);                       // 1
  Arg(VK_DRIVER_CALL* closecom)(Dev);                                                   // 2
  Arg(VK_DRIVER_CALL* initAC)(Arg, Arg, Arg, Arg, Arg, Dev);                            // 3
  Arg(VK_DRIVER_CALL* writeACdata)(Arg, Arg, Arg, Dev);                                 // 4
  Arg(VK_DRIVER_CALL* readACdata)(Arg, std::uint32_t* length, std::uint8_t* buf, Dev);  // 5
  Arg(VK_DRIVER_CALL* resetICcard)(Arg, Arg, Dev);                                      // 6
  Arg(VK_DRIVER_CALL* GetICCSN)(Arg, Dev);                                              // 7
  Arg(VK_DRIVER_CALL* SetICAuthenticionKey)(Arg key, Dev);                              // 8
  Arg(VK_DRIVER_CALL* ICExternalAuthenticion)(Dev);                                     // 9
  Arg(VK_DRIVER_CALL* verifypassphrase)(const void* descriptor, Arg index, void* passOn,
                                        Dev);  // 10
  Arg(VK_DRIVER_CALL* setpassphrase)(const void* current, Arg index, const void* next,
                                     Dev);  // 11
  Arg(VK_DRIVER_CALL* changepin)(const std::uint8_t* oldPin, Arg oldLength,
                                 const std::uint8_t* newPin, Arg newLength, Dev);  // 12
  Arg(VK_DRIVER_CALL* unlockphrase)();                                              // 13, never called
  Arg(VK_DRIVER_CALL* pinunblock)(const std::uint8_t*, const std::uint8_t*, Arg length,
                                  Dev);  // 14
  Arg(VK_DRIVER_CALL* Reloadpin)(const std::uint8_t*, const std::uint8_t*, Arg length,
                                 Dev);                                                    // 15
  Arg(VK_DRIVER_CALL* createDF)();                                                        // 16, never called
  Arg(VK_DRIVER_CALL* createfile)(Arg fileId, Arg length, const std::uint8_t* attr, Dev);  // 17
  Arg(VK_DRIVER_CALL* selectDF)(Arg directory, Dev);                                      // 18
  Arg(VK_DRIVER_CALL* selectfile)(Arg, Arg, Arg file, Dev);                               // 19
  Arg(VK_DRIVER_CALL* erasedf)(Dev);                                                      // 20
  Arg(VK_DRIVER_CALL* updatebin)(Arg length, const std::uint8_t* data, Dev);              // 21
  Arg(VK_DRIVER_CALL* readbin)(Arg length, std::uint8_t* buf, Dev);                       // 22
  Arg(VK_DRIVER_CALL* readbinwithoffset)();                                               // 23, never called
  Arg(VK_DRIVER_CALL* appendrec)(Arg file, Arg length, const std::uint8_t* record, Dev);  // 24
  Arg(VK_DRIVER_CALL* readrec)(Arg file, Arg record, Arg length, std::uint8_t* buf, Dev);  // 25
  Arg(VK_DRIVER_CALL* writerec)(Arg file, Arg record, Arg length, const std::uint8_t* rec,
                                Dev);                                          // 26
  Arg(VK_DRIVER_CALL* writePblicKey)(Arg key, const void* publicKey, Dev);     // 27
  Arg(VK_DRIVER_CALL* createkey)(Arg key, Arg length, const std::uint8_t* record, Dev);  // 28
  Arg(VK_DRIVER_CALL* writekey)(Arg, Arg, Arg length, const std::uint8_t* data, Dev);    // 29
  Arg(VK_DRIVER_CALL* rsaPublicEncrypt)();                                               // 30, never called
  Arg(VK_DRIVER_CALL* rsaPrivateDecrypt)();                                              // 31, never called
  Arg(VK_DRIVER_CALL* rsaPrivateEncrypt)(Arg key, const std::uint8_t* in, Arg inLength,
                                         std::uint8_t* out, std::uint32_t* outLength, Dev);  // 32
  Arg(VK_DRIVER_CALL* rsaPublicDecrypt)(const void* publicKey, const std::uint8_t* in,
                                        Arg inLength, std::uint8_t* out,
                                        std::uint32_t* outLength, Dev);  // 33
  Arg(VK_DRIVER_CALL* rsaPublicDecryptUsePKFile)(Arg keyFile, const std::uint8_t* in,
                                                 Arg inLength, std::uint8_t* out,
                                                 std::uint32_t* outLength, Dev);  // 34
  Arg(VK_DRIVER_CALL* RsaGeneratekey)(Arg key, void* publicKey, Dev);             // 35
  Arg(VK_DRIVER_CALL* UEAEncryptDecrypt)(Arg parameter, const std::uint8_t* in, Arg length,
                                         std::uint8_t* out, std::uint32_t* scratch, Dev);  // 36
  Arg(VK_DRIVER_CALL* GetChallenge)(Arg, Arg, Dev);                                         // 37
  Arg(VK_DRIVER_CALL* getlsUseK)(Arg, Arg, Arg, Arg parameter, Arg length, std::uint8_t* out,
                                 Dev);                                        // 38
  Arg(VK_DRIVER_CALL* WriteLogRec)(Arg, Arg length, const std::uint8_t* record, Dev);  // 39
};



#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DriverEntryTable) == 160, "the entry table is 40 32-bit slots");
#endif
static_assert(sizeof(DriverEntryTable) == sizeof(std::uint32_t) + (sizeof(void*) - 4) +
                                              kDriverEntryCount * sizeof(void (*)()),
              "the entry table has one pointer slot per entry point");

// A port's own copy of its module's entry table.
using PortContext = DriverEntryTable;

inline std::uint8_t DeviceByte(const PortContext& context) {
  return static_cast<std::uint8_t>(context.device_slot & 0xFF);
}

// Stores an address into slot 1..39 of a table. All entry-point slots share
// one representation, so the slot is written as raw pointer bytes.
void StoreEntrySlot(DriverEntryTable& table, std::size_t slot, void (*address)());

}  // namespace velkor
