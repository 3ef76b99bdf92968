// The names that bind the library to its driver modules: the module file of
// each row of ten ports, and the driver entry points in slot order, letter for
// letter as the modules export them. Header-only, so that the tool and the
// tests name modules and entry points from the very table the library uses.
#pragma once

#include <cstddef>

namespace velkor {

constexpr std::size_t kDriverRowCount = 10;
constexpr std::size_t kDriverNameLength = 20;

// Row r serves ports 10r to 10r+9.
inline constexpr char kDriverNameTable[kDriverRowCount][kDriverNameLength] = {
    "rdrser.dll",    // 0-9
    "rdrusb.dll",    // 10-19
    "tokena.dll",    // 20-29
    "tokenb.dll",    // 30-39
    "softcert.dll",  // 40-49
    "ext05.dll",     // 50-59
    "ext06.dll",     // 60-69
    "ext07.dll",     // 70-79
    "ext08.dll",     // 80-89
    "ext09.dll",     // 90-99
};

constexpr std::size_t kDriverEntryCount = 39;  // slots 1 to 39
constexpr std::size_t kDriverSlotCount = kDriverEntryCount + 1;

// Indexed by slot; index 0 (the device slot) has no name.
inline constexpr const char* kDriverEntryNames[kDriverSlotCount] = {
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
