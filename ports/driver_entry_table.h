// The driver entry-point interface: one typed table in slot order.
//
// Every entry point uses the standard Windows calling convention with one
// 32-bit slot per argument; 8- and 16-bit values travel zero-extended in a
// full slot, and the device byte is the last argument (InitCommA apart).
// Results are read as a full register and narrowed to their low byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/velkor4_driver.h"
#include "ports/driver_names.h"

namespace velkor {

using Arg = VK_DRIVER_ARG;  // one argument slot: a number or an 8/16-bit value
using Dev = VK_DRIVER_ARG;  // the device byte, in its own slot

// The entry points' types come from the driver interface, so that the
// library and every driver module are checked against the same prototypes.
struct DriverEntryTable {
  // Slot 0: low byte is the device byte of a PortContext; 0 in the module table.
  std::uint32_t device_slot;
  VK_DRIVER_FN_InitCommA* InitCommA;  // 1
  VK_DRIVER_FN_closecom* closecom;  // 2
  VK_DRIVER_FN_initAC* initAC;  // 3
  VK_DRIVER_FN_writeACdata* writeACdata;  // 4
  VK_DRIVER_FN_readACdata* readACdata;  // 5
  VK_DRIVER_FN_resetICcard* resetICcard;  // 6
  VK_DRIVER_FN_GetICCSN* GetICCSN;  // 7
  VK_DRIVER_FN_SetICAuthenticionKey* SetICAuthenticionKey;  // 8
  VK_DRIVER_FN_ICExternalAuthenticion* ICExternalAuthenticion;  // 9
  VK_DRIVER_FN_verifypassphrase* verifypassphrase;  // 10
  VK_DRIVER_FN_setpassphrase* setpassphrase;  // 11
  VK_DRIVER_FN_changepin* changepin;  // 12
  VK_DRIVER_FN_unused* unlockphrase;  // 13, never called
  VK_DRIVER_FN_pinunblock* pinunblock;  // 14
  VK_DRIVER_FN_Reloadpin* Reloadpin;  // 15
  VK_DRIVER_FN_unused* createDF;  // 16, never called
  VK_DRIVER_FN_createfile* createfile;  // 17
  VK_DRIVER_FN_selectDF* selectDF;  // 18
  VK_DRIVER_FN_selectfile* selectfile;  // 19
  VK_DRIVER_FN_erasedf* erasedf;  // 20
  VK_DRIVER_FN_updatebin* updatebin;  // 21
  VK_DRIVER_FN_readbin* readbin;  // 22
  VK_DRIVER_FN_unused* readbinwithoffset;  // 23, never called
  VK_DRIVER_FN_appendrec* appendrec;  // 24
  VK_DRIVER_FN_readrec* readrec;  // 25
  VK_DRIVER_FN_writerec* writerec;  // 26
  VK_DRIVER_FN_writePblicKey* writePblicKey;  // 27
  VK_DRIVER_FN_createkey* createkey;  // 28
  VK_DRIVER_FN_writekey* writekey;  // 29
  VK_DRIVER_FN_unused* rsaPublicEncrypt;  // 30, never called
  VK_DRIVER_FN_unused* rsaPrivateDecrypt;  // 31, never called
  VK_DRIVER_FN_rsaPrivateEncrypt* rsaPrivateEncrypt;  // 32
  VK_DRIVER_FN_rsaPublicDecrypt* rsaPublicDecrypt;  // 33
  VK_DRIVER_FN_rsaPublicDecryptUsePKFile* rsaPublicDecryptUsePKFile;  // 34
  VK_DRIVER_FN_RsaGeneratekey* RsaGeneratekey;  // 35
  VK_DRIVER_FN_UEAEncryptDecrypt* UEAEncryptDecrypt;  // 36
  VK_DRIVER_FN_GetChallenge* GetChallenge;  // 37
  VK_DRIVER_FN_getlsUseK* getlsUseK;  // 38
  VK_DRIVER_FN_WriteLogRec* WriteLogRec;  // 39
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
