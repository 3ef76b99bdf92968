/*
 * Gives each slot of DriverEntryTable its entry point's name as text, so that one slot number
 * picks both the name here and the pointer member there.
 */
#include "ports/driver_entry_table.h"

namespace velkor {

// Order matters: index 9 must hold the name of the member in slot 9, ICExternalAuthenticion, and a
// line added or dropped in the middle would shift every later name onto the wrong slot. Entries
// the table marks as never called, such as 13 and 16, still hold their places for that reason.
// Index 0 is null because that slot carries the device byte, so a loop over the names has to start
// at 1.
const char* const kDriverEntryNames[kDriverSlotCount] = {
    nullptr,                      // 0: device slot
    "InitCommA",                  // 1
    "closecom",                   // 2
    "initAC",                     // 3
    "writeACdata",                // 4
    "readACdata",                 // 5
    "resetICcard",                // 6
    "GetICCSN",                   // 7
    "SetICAuthenticionKey",       // 8
    "ICExternalAuthenticion",     // 9
    "verifypassphrase",           // 10
    "setpassphrase",              // 11
    "changepin",                  // 12
    "unlockphrase",               // 13
    "pinunblock",                 // 14
    "Reloadpin",                  // 15
    "createDF",                   // 16
    "createfile",                 // 17
    "selectDF",                   // 18
    "selectfile",                 // 19
    "erasedf",                    // 20
    "updatebin",                  // 21
    "readbin",                    // 22
    "readbinwithoffset",          // 23
    "appendrec",                  // 24
    "readrec",                    // 25
    "writerec",                   // 26
    "writePblicKey",              // 27
    "createkey",                  // 28
    "writekey",                   // 29
    "rsaPublicEncrypt",           // 30
    "rsaPrivateDecrypt",          // 31
    "rsaPrivateEncrypt",          // 32
    "rsaPublicDecrypt",           // 33
    "rsaPublicDecryptUsePKFile",  // 34
    "RsaGeneratekey",             // 35
    "UEAEncryptDecrypt",          // 36
    "GetChallenge",               // 37
    "getlsUseK",                  // 38
    "WriteLogRec",                // 39
};

}  // namespace velkor
