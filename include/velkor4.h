/*
 * velkor4.h - the application interface of VELKOR4.dll.
 *
 * Every function uses the standard Windows calling convention (__stdcall:
 * the callee removes its arguments, one 32-bit slot per argument) and is
 * exported under its undecorated name. Where a function takes a port it is
 * the last argument (InitComPort apart). Arguments documented as 8-bit or
 * 16-bit are declared as full slots: only their low 8 or 16 bits count.
 *
 * Buffers are the caller's, with the sizes given here; the library takes no
 * buffer capacities and validates no pointer.
 *
 * Results are single bytes. VK_OK ("1") is success. Every value not listed
 * below is the card driver's own code, passed on unchanged.
 */
#ifndef VELKOR4_H
#define VELKOR4_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VK_CALL __stdcall
#if defined(VELKOR4_BUILDING_LIBRARY)
#define VK_API
#else
#define VK_API __declspec(dllimport)
#endif
#else
#define VK_CALL
#if defined(VELKOR4_BUILDING_LIBRARY)
#define VK_API __attribute__((visibility("default")))
#else
#define VK_API
#endif
#endif

typedef unsigned char VK_RESULT;

/* ---- Result bytes ------------------------------------------------------ */
#define VK_OK 0x31               /* "1" success                                  */
#define VK_PORT_NOT_OPEN 0x64    /* "d" port not open; also: no certificate stored */
#define VK_BAD_RECORD 0x32       /* "2" record type not "1"/"2", data too long for
                                    type "1", or TM data shorter than 6 bytes     */
#define VK_MISMATCH 0x65         /* "e" signature tail differs from the digest;
                                    certificate slice outside the body            */
#define VK_CERT_TOO_LONG 0x66    /* "f" certificate body longer than 1022 bytes   */
#define VK_LOG_NO_ENTRIES 0x67   /* "g" the card log has a head but no entries    */
#define VK_LOG_NO_HEAD 0x68      /* "h" the card log has no head                  */
#define VK_LOG_COUNT_RANGE 0x69  /* "i" log count outside 3 to 253                */
#define VK_PIN_RESERVED 0x6A     /* "j" new PIN refused as a reserved value       */
#define VK_NO_ENTRY_POINT 0x6B   /* "k" the port's driver module lacks the entry
                                    point that the operation needs; nothing sent */
#define VK_BAD_DRIVER_LENGTH 0x6C /* "l" the driver reported a length that does not
                                     fit the fixed buffer (a signature above 128
                                     bytes); nothing was copied past the buffer  */

/* InitComPort: VK_OK, VK_OPEN_FAILED, or the driver's InitCommA code. */
#define VK_OPEN_FAILED 0x01      /* module not loadable, port above 99, no memory,
                                    or no free port entry (device closed again)  */
/* CloseCom: byte values, not characters. */
#define VK_CLOSE_DRIVER_FAILED 0x00 /* closed, but the driver's closecom failed   */
#define VK_CLOSED 0x01              /* closed                                     */
#define VK_CLOSE_NOT_OPEN 0x02      /* port not open; driver not called           */

/* ---- Ports and driver modules ----------------------------------------- */
/* Opens a port (0-99): loads the driver module of its tens digit, opens device
   (port % 10). The second argument is never read. */
VK_API VK_RESULT VK_CALL InitComPort(unsigned int port, unsigned int unused);
/* Closes a port: VK_CLOSED, VK_CLOSE_DRIVER_FAILED or VK_CLOSE_NOT_OPEN. */
VK_API VK_RESULT VK_CALL CloseCom(unsigned int port);
/* Does nothing; reads none of its nine arguments. */
VK_API void VK_CALL GetAllComStatus(unsigned int a1, unsigned int a2, unsigned int a3,
                                    unsigned int a4, unsigned int a5, unsigned int a6,
                                    unsigned int a7, unsigned int a8, unsigned int a9);

/* One slot of the driver module table (220 bytes in the 32-bit library). */
typedef struct VK_MODULE_SLOT {
  char name[52];           /* module file name; first byte 0 when free   */
  void* handle;            /* module handle; 0 when nothing is loaded    */
  unsigned char row;       /* tens digit of the port that loaded it      */
  unsigned char reserved[3];
  void* entries[40];       /* slot 0 device slot (0), 1-39 entry points  */
} VK_MODULE_SLOT;
/* Address of the library's table of 10 module slots. Read only. */
VK_API const VK_MODULE_SLOT* VK_CALL GetDllList(void);

/* ---- Card and reader pass-through -------------------------------------- */
/* Each hands its arguments to one driver entry point and returns its code. */
VK_API VK_RESULT VK_CALL ResetIC(unsigned int a, unsigned int b, unsigned int port);
VK_API VK_RESULT VK_CALL GetICSerialNum(unsigned int a, unsigned int port);
VK_API VK_RESULT VK_CALL SelectICDF(unsigned int directory16, unsigned int port);
VK_API VK_RESULT VK_CALL ICExternAuth(unsigned int port);
VK_API VK_RESULT VK_CALL GetICR(unsigned int a8, unsigned int b, unsigned int port);
VK_API VK_RESULT VK_CALL GetReaderStatus(unsigned int a, unsigned int b, unsigned int c,
                                         unsigned int d, unsigned int e, unsigned int port);
/* Reader TM data: the driver stores the byte count in *length and the bytes
   in buffer (selector 0: at least 6 bytes, room for 20). */
VK_API VK_RESULT VK_CALL ReadTMdata(unsigned int selector8, unsigned int* length,
                                    unsigned char* buffer, unsigned int port);
VK_API VK_RESULT VK_CALL WriteTMdata(unsigned int a8, unsigned int b8, unsigned int c,
                                     unsigned int port);

/* ---- Passphrases ------------------------------------------------------- */
/* Presents the 6-byte PIN as passphrase 0, then the library's second
   passphrase as passphrase 1. passOn is handed to the driver unread. */
VK_API VK_RESULT VK_CALL VerifyPasswd(const unsigned char* pin6, void* passOn,
                                      unsigned int port);
/* Sets passphrase index8: 6 bytes for index 0, 8 bytes otherwise. */
VK_API VK_RESULT VK_CALL ModifyPasswd(const unsigned char* current, const unsigned char* next,
                                      unsigned int index8, unsigned int port);
/* Changes the 6-byte PIN; VK_PIN_RESERVED when the new PIN is a reserved
   value. newPin is compared with the administration passphrase as a text of
   up to 8 characters, so it must be NUL-terminated or 8 bytes long. */
VK_API VK_RESULT VK_CALL FAModifyPasswd(const unsigned char* oldPin6,
                                        const unsigned char* newPin, unsigned int port);
/* Unblock and reload the PIN; both values are handed to the driver unread. */
VK_API VK_RESULT VK_CALL FAUnlockPass(const unsigned char* first, const unsigned char* second,
                                      unsigned int port);
VK_API VK_RESULT VK_CALL FAreloadPass(const unsigned char* first, const unsigned char* second,
                                      unsigned int port);

/* ---- Issuance and identity records ------------------------------------ */
/* Erases the card and creates its files (port 21: the token layout). */
VK_API VK_RESULT VK_CALL InitICcard(unsigned int port);
/* Personalises an initialised card: identity records, keys, log reset with
   logCount8 (3-253; VK_LOG_COUNT_RANGE otherwise, after all other writes). */
VK_API VK_RESULT VK_CALL WriteICcard(const unsigned char* id16, const unsigned char* uk16,
                                     const unsigned char* pin6, const unsigned char* key1_16,
                                     const unsigned char* key2_16, unsigned int logCount8,
                                     unsigned int port);
/* Read the 16-byte ID, P and UK values; output untouched on failure. */
VK_API VK_RESULT VK_CALL ReadID(unsigned char* id16, unsigned int port);
VK_API VK_RESULT VK_CALL ReadP(unsigned char* p16, unsigned int port);
VK_API VK_RESULT VK_CALL ReadUK(unsigned char* uk16, unsigned int port);
/* Rewrites the 16-byte P value. */
VK_API VK_RESULT VK_CALL ModifyP(const unsigned char* p16, unsigned int port);

/* ---- Certificates ------------------------------------------------------ */
/* Stores up to 1022 body bytes behind a 2-byte little-endian length
   (VK_CERT_TOO_LONG above 1022, checked before the port). */
VK_API VK_RESULT VK_CALL WriteCER(unsigned int file8, unsigned int length,
                                  const unsigned char* body, unsigned int port);
/* Reads a stored body (room for 1022 bytes); VK_PORT_NOT_OPEN for an empty
   file, VK_CERT_TOO_LONG for a stored length above 1022. */
VK_API VK_RESULT VK_CALL ReadCER(unsigned int file8, unsigned int* length, unsigned char* body,
                                 unsigned int port);
/* Copies count body bytes from offset; VK_MISMATCH if outside the body. */
VK_API VK_RESULT VK_CALL ReadCERwithoffset(unsigned int file8, unsigned int offset,
                                           unsigned int count, unsigned char* out,
                                           unsigned int port);

/* ---- Card RSA (1024-bit keys, exponent 65537) -------------------------- */
/* Private-key operation of key keyIndex8 (output: 128 bytes). Two names,
   one operation. */
VK_API VK_RESULT VK_CALL SignData(unsigned int keyIndex8, const unsigned char* input,
                                  unsigned int inputLength, unsigned char* output,
                                  unsigned int* outputLength, unsigned int port);
VK_API VK_RESULT VK_CALL rsaPrivateEncrypt(unsigned int keyIndex8, const unsigned char* input,
                                           unsigned int inputLength, unsigned char* output,
                                           unsigned int* outputLength, unsigned int port);
/* Public-key decryption with the caller's 128-byte modulus. */
VK_API VK_RESULT VK_CALL PublicDecrypt(const unsigned char* modulus128,
                                       const unsigned char* input, unsigned int inputLength,
                                       unsigned char* output, unsigned int* outputLength,
                                       unsigned int port);
/* Public-key decryption with a key held on the card. */
VK_API VK_RESULT VK_CALL PublicDecryptUsePKFile(unsigned int keyFile8, const unsigned char* input,
                                                unsigned int inputLength, unsigned char* output,
                                                unsigned int* outputLength, unsigned int port);
/* VK_OK when the last digestLength bytes of the decrypted signature equal
   the digest; VK_MISMATCH when they differ or do not fit the 128-byte block. */
VK_API VK_RESULT VK_CALL VerifySign(const unsigned char* modulus128, const unsigned char* digest,
                                    int digestLength, const unsigned char* signature,
                                    unsigned int signatureLength, unsigned int port);
VK_API VK_RESULT VK_CALL VerifySignUsePKFile(unsigned int keyFile8, const unsigned char* digest,
                                             int digestLength, const unsigned char* signature,
                                             unsigned int signatureLength, unsigned int port);
/* Generates a key pair on the card; the 128-byte modulus is copied out after
   every call on an open port (after a failure: what the driver left, zeros
   where it wrote nothing); untouched on a closed port. */
VK_API VK_RESULT VK_CALL GenerateRSAKey(unsigned int keyIndex8, unsigned char* modulus128,
                                        unsigned int port);
/* Stores a public key (128-byte modulus, exponent 65537) on the card. */
VK_API VK_RESULT VK_CALL WritePublickey(unsigned int keyIndex8, const unsigned char* modulus128,
                                        unsigned int port);

/* ---- Signed records and the card log ---------------------------------- */
/* Signs a record bound to the card: out190 receives the 62-byte header and
   the 128-byte signature. type8 "1": up to 65 data bytes; "2": their MD5.
   The header carries six bytes of certificate file 4, so a certificate must
   be stored there first (WriteCER); without one the result is
   VK_PORT_NOT_OPEN.
   A log entry is written when logFlag8 is "1" or the card requires it.
   VK_BAD_DRIVER_LENGTH when the driver reports a signature above 128 bytes:
   out190 then holds the header and zeros, and no log entry is written. */
VK_API VK_RESULT VK_CALL SignDatawithHead(unsigned int logFlag8, unsigned int type8,
                                          const unsigned char* tag17, unsigned int keyIndex8,
                                          const unsigned char* data, unsigned int dataLength,
                                          unsigned char* out190, unsigned int port);
/* Reads one 20-byte record of the card log (record 1 is the newest). */
VK_API VK_RESULT VK_CALL ReadLog(unsigned int record8, unsigned char* out20, unsigned int port);
/* Collects the log entries oldest first into data (17 bytes each, room for
   254), sets *count, and signs them as a type "2" record into out190. */
VK_API VK_RESULT VK_CALL BackupLog(const unsigned char* tag17, unsigned int keyIndex8,
                                   unsigned char* count, unsigned char* data,
                                   unsigned char* out190, unsigned int port);
/* Starts a new log (count8 from 3 to 253). */
VK_API VK_RESULT VK_CALL ResetLog(unsigned int count8, unsigned int port);

/* ---- Software cryptography -------------------------------------------- */
/* RFC 1321 MD5 of length bytes into digest16; always VK_OK. */
VK_API VK_RESULT VK_CALL softMD5(const unsigned char* data, unsigned int length,
                                 unsigned char* digest16);
/* DHA digest, digestLength 16, 8 or 4 bytes (others write nothing); always
   VK_OK. A negative length digests the empty message. */
VK_API VK_RESULT VK_CALL softDHA(const unsigned char* data, int length, unsigned char* digest,
                                 unsigned int digestLength);
/* UEA cipher: mode8 1 XORs a card keystream into output; any other mode
   hands the operation to the driver. input and output must not overlap. */
VK_API VK_RESULT VK_CALL UEA_C(unsigned int mode8, unsigned int parameter,
                               const unsigned char* input, int length, unsigned char* output,
                               unsigned int port);
/* Reserved entry point: does nothing and returns 0, which is no status. */
VK_API VK_RESULT VK_CALL softUEA_M(unsigned int a, unsigned int b, unsigned int c);

/* ---- Random pool (16 bytes in "tempR.txt" of the system directory) ---- */
VK_API void VK_CALL GetRandom(unsigned char* out16);
VK_API void VK_CALL SetRandom(const unsigned char* in16);

#ifdef __cplusplus
}
#endif

#endif /* VELKOR4_H */
