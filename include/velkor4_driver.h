/**
 * @file velkor4_driver.h
 * @brief The driver-module interface: the 39 entry points that VELKOR4 calls
 *        in a reader's driver module, and the records it hands them.
 *
 * A driver module exports these names, undecorated, with the standard
 * Windows calling convention (natively: the platform's C convention). Every
 * argument fills one 32-bit slot: 8- and 16-bit values travel zero-extended,
 * and the device byte (the port number modulo 10) is the last argument,
 * InitCommA apart, where it is the first. A result is one byte in the low
 * bits of the return value: "1" (0x31) is success, anything else the
 * driver's own code; closecom returns 0 on success.
 *
 * A driver module defines VELKOR4_DRIVER_MODULE before including this
 * header: the prototypes below are then declared, exported, and the compiler
 * checks every definition against them. The library itself uses only the
 * function types (VK_DRIVER_FN_name).
 */
#ifndef VELKOR4_DRIVER_H
#define VELKOR4_DRIVER_H

#include <stdint.h>

#if defined(_WIN32)
#define VK_DRIVER_CALL __stdcall
#else
#define VK_DRIVER_CALL
#endif

#ifndef VK_DRIVER_EXPORT
#if defined(_WIN32)
#define VK_DRIVER_EXPORT __declspec(dllexport)
#else
#define VK_DRIVER_EXPORT __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** One argument slot, and the result of every entry point. */
typedef uint32_t VK_DRIVER_ARG;

/** A passphrase handed to verifypassphrase and setpassphrase; it points at
 *  the caller's bytes (8 bytes on the 32-bit interface: length, 3 bytes of
 *  padding, pointer). */
typedef struct VK_PASSPHRASE_DESCRIPTOR {
  uint8_t length;
  const uint8_t* data;
} VK_PASSPHRASE_DESCRIPTOR;

/** A public key as writePblicKey, rsaPublicDecrypt and RsaGeneratekey see
 *  it: the modulus block (a big-endian bit count in 2 bytes, then 128 bytes)
 *  and the exponent block (bit count, then the value; RsaGeneratekey gets
 *  8 bytes to fill). */
typedef struct VK_RSA_PUBLIC_KEY_RECORD {
  uint8_t* modulus;
  uint8_t* exponent;
} VK_RSA_PUBLIC_KEY_RECORD;

/** createfile's attribute record: 7 bytes that describe the file. */
#define VK_ATTRIBUTE_RECORD_SIZE 7
/** createkey's key record: a 5-byte header, then the key value; at most 21. */
#define VK_KEY_RECORD_HEADER_SIZE 5
#define VK_KEY_RECORD_MAX_SIZE 21

/** The file name of each row's driver module, row 0 first: row r serves
 *  ports 10r to 10r+9 (the library looks a module up by this name). */
#define VK_DRIVER_MODULE_FILES \
  "rdrser.dll", "rdrusb.dll", "tokena.dll", "tokenb.dll", "softcert.dll", \
  "ext05.dll", "ext06.dll", "ext07.dll", "ext08.dll", "ext09.dll"

/** Every entry point's name, slot 1 to 39 in the library's order, as X(name). */
#define VK_DRIVER_ENTRY_POINTS(X) \
  X(InitCommA) X(closecom) X(initAC) X(writeACdata) \
  X(readACdata) X(resetICcard) X(GetICCSN) X(SetICAuthenticionKey) \
  X(ICExternalAuthenticion) X(verifypassphrase) X(setpassphrase) X(changepin) \
  X(unlockphrase) X(pinunblock) X(Reloadpin) X(createDF) \
  X(createfile) X(selectDF) X(selectfile) X(erasedf) \
  X(updatebin) X(readbin) X(readbinwithoffset) X(appendrec) \
  X(readrec) X(writerec) X(writePblicKey) X(createkey) \
  X(writekey) X(rsaPublicEncrypt) X(rsaPrivateDecrypt) X(rsaPrivateEncrypt) \
  X(rsaPublicDecrypt) X(rsaPublicDecryptUsePKFile) X(RsaGeneratekey) X(UEAEncryptDecrypt) \
  X(GetChallenge) X(getlsUseK) X(WriteLogRec)

/* The entry points in slot order (slot numbers as in the library's table). */
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_InitCommA)(VK_DRIVER_ARG device, uint32_t* mode);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_closecom)(VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_initAC)(VK_DRIVER_ARG, VK_DRIVER_ARG,
                                                          VK_DRIVER_ARG, VK_DRIVER_ARG,
                                                          VK_DRIVER_ARG, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_writeACdata)(VK_DRIVER_ARG, VK_DRIVER_ARG,
                                                               VK_DRIVER_ARG, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_readACdata)(VK_DRIVER_ARG, uint32_t* length,
                                                              uint8_t* buffer,
                                                              VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_resetICcard)(VK_DRIVER_ARG, VK_DRIVER_ARG,
                                                               VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_GetICCSN)(VK_DRIVER_ARG, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_SetICAuthenticionKey)(VK_DRIVER_ARG key,
                                                                        VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_ICExternalAuthenticion)(VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_verifypassphrase)(
    const VK_PASSPHRASE_DESCRIPTOR* passphrase, VK_DRIVER_ARG index, void* passOn,
    VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_setpassphrase)(
    const VK_PASSPHRASE_DESCRIPTOR* current, VK_DRIVER_ARG index,
    const VK_PASSPHRASE_DESCRIPTOR* next, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_changepin)(const uint8_t* oldPin,
                                                             VK_DRIVER_ARG oldLength,
                                                             const uint8_t* newPin,
                                                             VK_DRIVER_ARG newLength,
                                                             VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_pinunblock)(const uint8_t* code,
                                                              const uint8_t* newPin,
                                                              VK_DRIVER_ARG length,
                                                              VK_DRIVER_ARG device);
typedef VK_DRIVER_FN_pinunblock VK_DRIVER_FN_Reloadpin;
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_createfile)(VK_DRIVER_ARG fileId,
                                                              VK_DRIVER_ARG length,
                                                              const uint8_t* attributeRecord,
                                                              VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_selectDF)(VK_DRIVER_ARG directory,
                                                            VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_selectfile)(VK_DRIVER_ARG, VK_DRIVER_ARG,
                                                              VK_DRIVER_ARG file,
                                                              VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_erasedf)(VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_updatebin)(VK_DRIVER_ARG length,
                                                             const uint8_t* data,
                                                             VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_readbin)(VK_DRIVER_ARG length, uint8_t* buffer,
                                                           VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_appendrec)(VK_DRIVER_ARG file,
                                                             VK_DRIVER_ARG length,
                                                             const uint8_t* record,
                                                             VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_readrec)(VK_DRIVER_ARG file, VK_DRIVER_ARG record,
                                                           VK_DRIVER_ARG length, uint8_t* buffer,
                                                           VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_writerec)(VK_DRIVER_ARG file,
                                                            VK_DRIVER_ARG record,
                                                            VK_DRIVER_ARG length,
                                                            const uint8_t* data,
                                                            VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_writePblicKey)(
    VK_DRIVER_ARG key, const VK_RSA_PUBLIC_KEY_RECORD* publicKey, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_createkey)(VK_DRIVER_ARG key,
                                                             VK_DRIVER_ARG length,
                                                             const uint8_t* keyRecord,
                                                             VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_writekey)(VK_DRIVER_ARG kind, VK_DRIVER_ARG key,
                                                            VK_DRIVER_ARG length,
                                                            const uint8_t* data,
                                                            VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_rsaPrivateEncrypt)(
    VK_DRIVER_ARG key, const uint8_t* input, VK_DRIVER_ARG inputLength, uint8_t* output,
    uint32_t* outputLength, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_rsaPublicDecrypt)(
    const VK_RSA_PUBLIC_KEY_RECORD* publicKey, const uint8_t* input, VK_DRIVER_ARG inputLength,
    uint8_t* output, uint32_t* outputLength, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_rsaPublicDecryptUsePKFile)(
    VK_DRIVER_ARG keyFile, const uint8_t* input, VK_DRIVER_ARG inputLength, uint8_t* output,
    uint32_t* outputLength, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_RsaGeneratekey)(
    VK_DRIVER_ARG key, VK_RSA_PUBLIC_KEY_RECORD* publicKey, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_UEAEncryptDecrypt)(
    VK_DRIVER_ARG parameter, const uint8_t* input, VK_DRIVER_ARG length, uint8_t* output,
    uint32_t* scratch, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_GetChallenge)(VK_DRIVER_ARG length,
                                                                VK_DRIVER_ARG address,
                                                                VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_getlsUseK)(
    VK_DRIVER_ARG file, VK_DRIVER_ARG record, VK_DRIVER_ARG keyLength, VK_DRIVER_ARG parameter,
    VK_DRIVER_ARG length, uint8_t* output, VK_DRIVER_ARG device);
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_WriteLogRec)(VK_DRIVER_ARG file,
                                                               VK_DRIVER_ARG length,
                                                               const uint8_t* record,
                                                               VK_DRIVER_ARG device);
/** Slots 13, 16, 23, 30 and 31 are resolved but never called; a module may
 *  export them taking the device byte alone. */
typedef VK_DRIVER_ARG(VK_DRIVER_CALL VK_DRIVER_FN_unused)(VK_DRIVER_ARG device);

#ifdef VELKOR4_DRIVER_MODULE
VK_DRIVER_EXPORT VK_DRIVER_FN_InitCommA InitCommA;
VK_DRIVER_EXPORT VK_DRIVER_FN_closecom closecom;
VK_DRIVER_EXPORT VK_DRIVER_FN_initAC initAC;
VK_DRIVER_EXPORT VK_DRIVER_FN_writeACdata writeACdata;
VK_DRIVER_EXPORT VK_DRIVER_FN_readACdata readACdata;
VK_DRIVER_EXPORT VK_DRIVER_FN_resetICcard resetICcard;
VK_DRIVER_EXPORT VK_DRIVER_FN_GetICCSN GetICCSN;
VK_DRIVER_EXPORT VK_DRIVER_FN_SetICAuthenticionKey SetICAuthenticionKey;
VK_DRIVER_EXPORT VK_DRIVER_FN_ICExternalAuthenticion ICExternalAuthenticion;
VK_DRIVER_EXPORT VK_DRIVER_FN_verifypassphrase verifypassphrase;
VK_DRIVER_EXPORT VK_DRIVER_FN_setpassphrase setpassphrase;
VK_DRIVER_EXPORT VK_DRIVER_FN_changepin changepin;
VK_DRIVER_EXPORT VK_DRIVER_FN_unused unlockphrase;
VK_DRIVER_EXPORT VK_DRIVER_FN_pinunblock pinunblock;
VK_DRIVER_EXPORT VK_DRIVER_FN_Reloadpin Reloadpin;
VK_DRIVER_EXPORT VK_DRIVER_FN_unused createDF;
VK_DRIVER_EXPORT VK_DRIVER_FN_createfile createfile;
VK_DRIVER_EXPORT VK_DRIVER_FN_selectDF selectDF;
VK_DRIVER_EXPORT VK_DRIVER_FN_selectfile selectfile;
VK_DRIVER_EXPORT VK_DRIVER_FN_erasedf erasedf;
VK_DRIVER_EXPORT VK_DRIVER_FN_updatebin updatebin;
VK_DRIVER_EXPORT VK_DRIVER_FN_readbin readbin;
VK_DRIVER_EXPORT VK_DRIVER_FN_unused readbinwithoffset;
VK_DRIVER_EXPORT VK_DRIVER_FN_appendrec appendrec;
VK_DRIVER_EXPORT VK_DRIVER_FN_readrec readrec;
VK_DRIVER_EXPORT VK_DRIVER_FN_writerec writerec;
VK_DRIVER_EXPORT VK_DRIVER_FN_writePblicKey writePblicKey;
VK_DRIVER_EXPORT VK_DRIVER_FN_createkey createkey;
VK_DRIVER_EXPORT VK_DRIVER_FN_writekey writekey;
VK_DRIVER_EXPORT VK_DRIVER_FN_unused rsaPublicEncrypt;
VK_DRIVER_EXPORT VK_DRIVER_FN_unused rsaPrivateDecrypt;
VK_DRIVER_EXPORT VK_DRIVER_FN_rsaPrivateEncrypt rsaPrivateEncrypt;
VK_DRIVER_EXPORT VK_DRIVER_FN_rsaPublicDecrypt rsaPublicDecrypt;
VK_DRIVER_EXPORT VK_DRIVER_FN_rsaPublicDecryptUsePKFile rsaPublicDecryptUsePKFile;
VK_DRIVER_EXPORT VK_DRIVER_FN_RsaGeneratekey RsaGeneratekey;
VK_DRIVER_EXPORT VK_DRIVER_FN_UEAEncryptDecrypt UEAEncryptDecrypt;
VK_DRIVER_EXPORT VK_DRIVER_FN_GetChallenge GetChallenge;
VK_DRIVER_EXPORT VK_DRIVER_FN_getlsUseK getlsUseK;
VK_DRIVER_EXPORT VK_DRIVER_FN_WriteLogRec WriteLogRec;
#endif

#ifdef __cplusplus
}
#endif

#endif
