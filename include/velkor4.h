/**
 * @file velkor4.h
 * @brief The application interface of VELKOR4.dll (natively libvelkor4.so).
 *
 * Include it as <velkor4.h>; the library's version is in <velkor4_version.h>.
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
 * below is the card driver's own code, passed on unchanged: each function
 * says which bytes the library itself produces and which driver entry point
 * answers otherwise. VK_ResultText() names a byte.
 *
 * Thread safety is given per function with one of three words, explained in
 * the reference's "Threads" section: @e any-thread, @e pool or @e port.
 */
#ifndef VELKOR4_H
#define VELKOR4_H

#ifdef __cplusplus
extern "C" {
#endif

/** @def VK_CALL
 *  Calling convention of every export: __stdcall on Windows, the platform's
 *  own natively.
 *  @def VK_API
 *  How a caller sees an export: imported from the DLL on Windows.
 *  @def VK_INLINE
 *  The inline helpers of this header: compiled into the caller, no export. */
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

/** One result byte: VK_OK, another VK_ value, or a driver's own code. */
typedef unsigned char VK_RESULT;

/** @name Result bytes that the library itself produces
 *  Characters, as a rule; any other byte is a driver's code.
 *  @{ */
#define VK_OK 0x31               /**< "1" success */
#define VK_PORT_NOT_OPEN 0x64    /**< "d" port not open; also: no certificate stored */
#define VK_BAD_RECORD 0x32       /**< "2" record type not "1"/"2", data too long for
                                      type "1", or TM data shorter than 6 bytes */
#define VK_MISMATCH 0x65         /**< "e" signature tail differs from the digest;
                                      certificate slice outside the body */
#define VK_CERT_TOO_LONG 0x66    /**< "f" certificate body longer than 1022 bytes */
#define VK_LOG_NO_ENTRIES 0x67   /**< "g" the card log has a head but no entries */
#define VK_LOG_NO_HEAD 0x68      /**< "h" the card log has no head */
#define VK_LOG_COUNT_RANGE 0x69  /**< "i" log count outside 3 to 253 */
#define VK_PIN_RESERVED 0x6A     /**< "j" new PIN refused as a reserved value */
#define VK_NO_ENTRY_POINT 0x6B   /**< "k" the port's driver module lacks the entry
                                      point that the operation needs; nothing sent */
#define VK_BAD_DRIVER_LENGTH 0x6C /**< "l" the driver reported a length that does not
                                       fit the fixed buffer (a signature above 128
                                       bytes); nothing was copied past the buffer */
#define VK_BAD_DRIVER_CALL 0x6D  /**< "m" (32-bit Windows) the driver's entry point
                                      removed more or fewer argument bytes than it
                                      was passed, so it was built for another
                                      argument count: the library's stack is put
                                      back and the driver's result discarded; what
                                      the driver did with its arguments is unknown */
#define VK_NO_MEMORY 0x6E        /**< "n" the library could not get the memory the
                                      call needs (UEA_C mode 1 on overlapping
                                      buffers); nothing was sent to the driver */
/** @} */

/** @name Results of InitComPort and CloseCom (byte values, not characters)
 *  InitComPort returns VK_OK, VK_OPEN_FAILED, or the driver's InitCommA code.
 *  @{ */
#define VK_OPEN_FAILED 0x01      /**< module not loadable, port above 99, no memory,
                                      or no free port entry (device closed again);
                                      a nested open refused (see InitComPort) */
#define VK_CLOSE_DRIVER_FAILED 0x00 /**< closed, but the driver's closecom failed */
#define VK_CLOSED 0x01              /**< closed */
#define VK_CLOSE_NOT_OPEN 0x02      /**< port not open; driver not called */
/** @} */

/** @name Record sizes
 *  Layouts in the reference ("Records").
 *  @{ */
#define VK_RECORD_HEADER_SIZE 62  /**< header of a signed record */
#define VK_SIGNED_RECORD_SIZE 190 /**< signed record: header and 128-byte signature */
#define VK_LOG_RECORD_SIZE 20     /**< one record of the card's operation log */
#define VK_TAG_SIZE 17            /**< operation tag */
/** @} */

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define VK_INLINE static inline
#elif defined(_MSC_VER)
#define VK_INLINE static __inline
#elif defined(__GNUC__)
#define VK_INLINE static __inline__ __attribute__((unused))
#else
#define VK_INLINE static
#endif

/**
 * @brief Names a result byte of any export except CloseCom (see
 * VK_CloseResultText()). Compiled into the caller: no export.
 * @param result the byte a function returned
 * @return "VK_OK: success" and the like; for a byte the library does not
 *         produce, "driver code": the driver's own meaning (for the virtual
 *         card, its status bytes). Never NULL; a static text.
 * @par Thread safety
 * any-thread
 */
VK_INLINE const char* VK_ResultText(VK_RESULT result) {
  switch (result) {
    case VK_OK: return "VK_OK: success";
    case VK_PORT_NOT_OPEN: return "VK_PORT_NOT_OPEN: port not open, or no certificate stored";
    case VK_BAD_RECORD: return "VK_BAD_RECORD: bad record type or length, or TM data too short";
    case VK_MISMATCH: return "VK_MISMATCH: signature does not match, or slice outside the body";
    case VK_CERT_TOO_LONG: return "VK_CERT_TOO_LONG: certificate body longer than 1022 bytes";
    case VK_LOG_NO_ENTRIES: return "VK_LOG_NO_ENTRIES: the card log has a head but no entries";
    case VK_LOG_NO_HEAD: return "VK_LOG_NO_HEAD: the card log has no head";
    case VK_LOG_COUNT_RANGE: return "VK_LOG_COUNT_RANGE: log count outside 3 to 253";
    case VK_PIN_RESERVED: return "VK_PIN_RESERVED: new PIN refused as a reserved value";
    case VK_NO_ENTRY_POINT: return "VK_NO_ENTRY_POINT: the driver module lacks the entry point";
    case VK_BAD_DRIVER_LENGTH: return "VK_BAD_DRIVER_LENGTH: the driver reported a length too long";
    case VK_BAD_DRIVER_CALL: return "VK_BAD_DRIVER_CALL: the driver entry point has another argument count";
    case VK_NO_MEMORY: return "VK_NO_MEMORY: the library could not get the memory the call needs";
    case VK_OPEN_FAILED: return "VK_OPEN_FAILED: module not loadable, bad port, or no free entry";
    default: return "driver code: the driver's own meaning";
  }
}

/**
 * @brief Names a result byte of CloseCom. Compiled into the caller.
 * @param result the byte CloseCom returned
 * @return its name and meaning; "unknown" for any other byte. Never NULL.
 * @par Thread safety
 * any-thread
 */
VK_INLINE const char* VK_CloseResultText(VK_RESULT result) {
  switch (result) {
    case VK_CLOSED: return "VK_CLOSED: closed";
    case VK_CLOSE_DRIVER_FAILED: return "VK_CLOSE_DRIVER_FAILED: closed, the driver's closecom failed";
    case VK_CLOSE_NOT_OPEN: return "VK_CLOSE_NOT_OPEN: port not open";
    default: return "unknown";
  }
}

/* ---- Ports and driver modules ----------------------------------------- */
/**
 * @brief Opens a port: loads the driver module of its tens digit (first use)
 *        and has it open device (port % 10) with InitCommA.
 * @param port 0 to 99 (low 8 bits)
 * @param unused never read
 * @return VK_OK; VK_OPEN_FAILED (library: module not loadable, or its file is
 *         another row's loaded module, port above 99, no memory, no free port
 *         entry; or called from inside a driver call while another thread
 *         opens or closes the port); otherwise InitCommA's code (driver).
 * @par Thread safety
 * port. Opens and closes of one port run one at a time: called while
 * another thread's CloseCom of the port waits for calls in flight, it waits
 * for that close and then opens a fresh device.
 */
VK_API VK_RESULT VK_CALL InitComPort(unsigned int port, unsigned int unused);
/**
 * @brief Closes a port; its module stays loaded.
 * @param port 0 to 99 (low 8 bits)
 * @return VK_CLOSED, VK_CLOSE_DRIVER_FAILED (closed; the driver's closecom
 *         failed) or VK_CLOSE_NOT_OPEN (library; driver not called: not open,
 *         or called from inside a driver call while another thread opens or
 *         closes the port).
 * @par Thread safety
 * port. Waits until the calls in flight on the port have returned, then
 * calls closecom, the last call the device gets through the context.
 */
VK_API VK_RESULT VK_CALL CloseCom(unsigned int port);
/**
 * @brief Does nothing; reads none of its nine arguments.
 * @param a1 unused @param a2 unused @param a3 unused @param a4 unused
 * @param a5 unused @param a6 unused @param a7 unused @param a8 unused
 * @param a9 unused
 * @par Thread safety
 * any-thread
 */
VK_API void VK_CALL GetAllComStatus(unsigned int a1, unsigned int a2, unsigned int a3,
                                    unsigned int a4, unsigned int a5, unsigned int a6,
                                    unsigned int a7, unsigned int a8, unsigned int a9);

/** One slot of the driver module table (220 bytes in the 32-bit library). */
typedef struct VK_MODULE_SLOT {
  char name[52];             /**< module file name; first byte 0 when free */
  void* handle;              /**< module handle; 0 when nothing is loaded */
  unsigned char row;         /**< tens digit of the port that loaded it */
  unsigned char reserved[3]; /**< padding */
  void* entries[40];         /**< slot 0 device slot (0), 1-39 entry points */
} VK_MODULE_SLOT;
/**
 * @brief The library's table of 10 module slots, one per row of ports.
 * @return its address; read only, valid while the library is loaded.
 * @par Thread safety
 * any-thread (a slot being filled by InitComPort may be seen half-written)
 */
VK_API const VK_MODULE_SLOT* VK_CALL GetDllList(void);

/* ---- Card and reader pass-through -------------------------------------- */
/**
 * @name Card and reader pass-through
 * Each hands its arguments to one driver entry point and returns its code:
 * VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT from the library, otherwise the
 * driver's. Thread safety: port.
 * @{ */
/** @brief Resets the card (driver resetIC). @param a passed on @param b passed on
 *  @param port the port @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL ResetIC(unsigned int a, unsigned int b, unsigned int port);
/** @brief Card serial number (driver). @param a passed on @param port the port
 *  @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL GetICSerialNum(unsigned int a, unsigned int port);
/** @brief Selects a card directory. @param directory16 directory (low 16 bits)
 *  @param port the port @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL SelectICDF(unsigned int directory16, unsigned int port);
/** @brief External authentication of the card. @param port the port
 *  @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL ICExternAuth(unsigned int port);
/** @brief Card answer (driver). @param a8 passed on (low 8 bits) @param b passed on
 *  @param port the port @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL GetICR(unsigned int a8, unsigned int b, unsigned int port);
/** @brief Reader status. @param a passed on @param b passed on @param c passed on
 *  @param d passed on @param e passed on @param port the port
 *  @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL GetReaderStatus(unsigned int a, unsigned int b, unsigned int c,
                                         unsigned int d, unsigned int e, unsigned int port);
/** @brief Reader TM data: the driver stores the byte count and the bytes.
 *  @param selector8 which data (low 8 bits); 0: at least 6 bytes
 *  @param length receives the byte count
 *  @param buffer receives the bytes (room for 20)
 *  @param port the port @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL ReadTMdata(unsigned int selector8, unsigned int* length,
                                    unsigned char* buffer, unsigned int port);
/** @brief Writes reader TM data. @param a8 passed on (low 8 bits)
 *  @param b8 passed on (low 8 bits) @param c passed on @param port the port
 *  @return library or driver code, as above. */
VK_API VK_RESULT VK_CALL WriteTMdata(unsigned int a8, unsigned int b8, unsigned int c,
                                     unsigned int port);
/** @} */

/* ---- Passphrases ------------------------------------------------------- */
/**
 * @brief Presents the 6-byte PIN as passphrase 0, then the library's second
 *        passphrase as passphrase 1.
 * @param pin6 the PIN, 6 bytes
 * @param passOn handed to the driver unread
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library); otherwise the
 *         driver's code of the first check that fails, or VK_OK.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL VerifyPasswd(const unsigned char* pin6, void* passOn,
                                      unsigned int port);
/**
 * @brief Sets passphrase index8.
 * @param current the current value (6 bytes for index 0, 8 otherwise)
 * @param next the new value (same length)
 * @param index8 passphrase index (low 8 bits)
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ModifyPasswd(const unsigned char* current, const unsigned char* next,
                                      unsigned int index8, unsigned int port);
/**
 * @brief Changes the 6-byte PIN.
 * @param oldPin6 the current PIN, 6 bytes
 * @param newPin the new PIN: compared with the administration passphrase as a
 *        text of up to 8 characters, so NUL-terminated or 8 bytes long
 * @param port the port
 * @return VK_PIN_RESERVED when the new PIN is a reserved value, VK_PORT_NOT_OPEN
 *         or VK_NO_ENTRY_POINT (library); otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL FAModifyPasswd(const unsigned char* oldPin6,
                                        const unsigned char* newPin, unsigned int port);
/**
 * @brief Unblocks the PIN.
 * @param first handed to the driver unread (the unblock code)
 * @param second handed to the driver unread (the new PIN)
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL FAUnlockPass(const unsigned char* first, const unsigned char* second,
                                      unsigned int port);
/**
 * @brief Reloads the PIN.
 * @param first handed to the driver unread (the reload code)
 * @param second handed to the driver unread
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL FAreloadPass(const unsigned char* first, const unsigned char* second,
                                      unsigned int port);

/* ---- Issuance and identity records ------------------------------------ */
/**
 * @brief Erases the card and creates its files (port 21: the token layout).
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library); otherwise the
 *         driver's code of the first step that fails, or VK_OK.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL InitICcard(unsigned int port);
/**
 * @brief Personalises an initialised card: identity records, keys, and a log
 *        reset with logCount8.
 * @param id16 card ID, 16 bytes
 * @param uk16 UK value, 16 bytes
 * @param pin6 the PIN, 6 bytes
 * @param key1_16 first key value, 16 bytes
 * @param key2_16 second key value, 16 bytes
 * @param logCount8 log count, 3 to 253 (low 8 bits)
 * @param port the port
 * @return VK_LOG_COUNT_RANGE (after all other writes), VK_PORT_NOT_OPEN or
 *         VK_NO_ENTRY_POINT (library); otherwise the driver's code of the
 *         first step that fails, or VK_OK.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL WriteICcard(const unsigned char* id16, const unsigned char* uk16,
                                     const unsigned char* pin6, const unsigned char* key1_16,
                                     const unsigned char* key2_16, unsigned int logCount8,
                                     unsigned int port);
/**
 * @brief Reads the card's 16-byte ID.
 * @param id16 receives 16 bytes; untouched on failure
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ReadID(unsigned char* id16, unsigned int port);
/**
 * @brief Reads the card's 16-byte P value.
 * @param p16 receives 16 bytes; untouched on failure
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ReadP(unsigned char* p16, unsigned int port);
/**
 * @brief Reads the card's 16-byte UK value.
 * @param uk16 receives 16 bytes; untouched on failure
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ReadUK(unsigned char* uk16, unsigned int port);
/**
 * @brief Rewrites the 16-byte P value.
 * @param p16 the new value, 16 bytes
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ModifyP(const unsigned char* p16, unsigned int port);

/* ---- Certificates ------------------------------------------------------ */
/**
 * @brief Stores a certificate body behind a 2-byte little-endian length.
 * @param file8 certificate file, 3 to 6 (low 8 bits); file 4 is the one that
 *        signed records read
 * @param length body length, at most 1022
 * @param body the body (DER)
 * @param port the port
 * @return VK_CERT_TOO_LONG (above 1022, checked before the port),
 *         VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library); otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL WriteCER(unsigned int file8, unsigned int length,
                                  const unsigned char* body, unsigned int port);
/**
 * @brief Reads a stored certificate body.
 * @param file8 certificate file (low 8 bits)
 * @param length receives the body length
 * @param body receives the body (room for 1022 bytes)
 * @param port the port
 * @return VK_PORT_NOT_OPEN (port not open, or an empty file), VK_CERT_TOO_LONG
 *         (a stored length above 1022), VK_NO_ENTRY_POINT (library); otherwise
 *         the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ReadCER(unsigned int file8, unsigned int* length, unsigned char* body,
                                 unsigned int port);
/**
 * @brief Copies count body bytes from offset.
 * @param file8 certificate file (low 8 bits)
 * @param offset first body byte
 * @param count number of bytes
 * @param out receives count bytes
 * @param port the port
 * @return VK_MISMATCH (outside the body), VK_PORT_NOT_OPEN, VK_CERT_TOO_LONG,
 *         VK_NO_ENTRY_POINT (library); otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ReadCERwithoffset(unsigned int file8, unsigned int offset,
                                           unsigned int count, unsigned char* out,
                                           unsigned int port);

/* ---- Card RSA (1024-bit keys, exponent 65537) -------------------------- */
/**
 * @brief Private-key operation of a card key (the card pads nothing: the
 *        input is the block to be raised to the private exponent).
 *
 * Input limits: the library passes input and inputLength to the card
 * unchanged and checks neither; for the card's 1024-bit keys the input is at
 * most 128 bytes and, as a number, below the modulus (a block starting with
 * 0x00 always is); what the card does with more is the card's affair.
 * output needs room for 128 bytes.
 * @param keyIndex8 card key (low 8 bits)
 * @param input the block to sign
 * @param inputLength its length in bytes (at most 128)
 * @param output receives the result (128 bytes)
 * @param outputLength receives the result's length
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the
 *         driver's (rsaPrivateEncrypt).
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL SignData(unsigned int keyIndex8, const unsigned char* input,
                                  unsigned int inputLength, unsigned char* output,
                                  unsigned int* outputLength, unsigned int port);
/**
 * @brief The same operation as SignData(), under the driver's name.
 * @param keyIndex8 card key (low 8 bits)
 * @param input the block to sign
 * @param inputLength its length (at most 128)
 * @param output receives the result (128 bytes)
 * @param outputLength receives the result's length
 * @param port the port
 * @return as SignData().
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL rsaPrivateEncrypt(unsigned int keyIndex8, const unsigned char* input,
                                           unsigned int inputLength, unsigned char* output,
                                           unsigned int* outputLength, unsigned int port);
/**
 * @brief Public-key decryption with the caller's modulus (exponent 65537).
 * @param modulus128 the modulus, 128 bytes, most significant first
 * @param input the signature
 * @param inputLength its length
 * @param output receives the decrypted block (room for 128 bytes)
 * @param outputLength receives its length
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL PublicDecrypt(const unsigned char* modulus128,
                                       const unsigned char* input, unsigned int inputLength,
                                       unsigned char* output, unsigned int* outputLength,
                                       unsigned int port);
/**
 * @brief Public-key decryption with a key held on the card.
 * @param keyFile8 the card's public key file (low 8 bits)
 * @param input the signature
 * @param inputLength its length
 * @param output receives the decrypted block (room for 128 bytes)
 * @param outputLength receives its length
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL PublicDecryptUsePKFile(unsigned int keyFile8, const unsigned char* input,
                                                unsigned int inputLength, unsigned char* output,
                                                unsigned int* outputLength, unsigned int port);
/**
 * @brief Checks a signature: the last digestLength bytes of the decrypted
 *        block must equal the digest.
 * @param modulus128 the modulus, 128 bytes
 * @param digest the expected tail (an MD5 digest: 16 bytes)
 * @param digestLength its length; 0 or less compares nothing
 * @param signature the signature
 * @param signatureLength its length
 * @param port the port
 * @return VK_OK, VK_MISMATCH (differs, longer than the decrypted block, or a
 *         decrypted length above 128 reported by the driver),
 *         VK_PORT_NOT_OPEN, VK_NO_ENTRY_POINT (library); otherwise the
 *         driver's decryption code.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL VerifySign(const unsigned char* modulus128, const unsigned char* digest,
                                    int digestLength, const unsigned char* signature,
                                    unsigned int signatureLength, unsigned int port);
/**
 * @brief VerifySign() with a public key held on the card.
 * @param keyFile8 the card's public key file (low 8 bits)
 * @param digest the expected tail
 * @param digestLength its length; 0 or less compares nothing
 * @param signature the signature
 * @param signatureLength its length
 * @param port the port
 * @return as VerifySign().
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL VerifySignUsePKFile(unsigned int keyFile8, const unsigned char* digest,
                                             int digestLength, const unsigned char* signature,
                                             unsigned int signatureLength, unsigned int port);
/**
 * @brief Generates a key pair on the card.
 * @param keyIndex8 card key (low 8 bits)
 * @param modulus128 receives the 128-byte modulus after every call on an open
 *        port (after a failure: what the driver left, zeros where it wrote
 *        nothing); untouched on a closed port
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL GenerateRSAKey(unsigned int keyIndex8, unsigned char* modulus128,
                                        unsigned int port);
/**
 * @brief Stores a public key (128-byte modulus, exponent 65537) on the card.
 * @param keyIndex8 card key (low 8 bits)
 * @param modulus128 the modulus, 128 bytes
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL WritePublickey(unsigned int keyIndex8, const unsigned char* modulus128,
                                        unsigned int port);

/* ---- Signed records and the card log ---------------------------------- */
/**
 * @brief Signs a record bound to the card: the 62-byte header (card ID, TM
 *        data, tag, certificate excerpt) and the data or its MD5.
 *
 * Prerequisite: certificate file 4 holds a certificate of at least 23 body
 * bytes (WriteCER()); its bytes 17 to 22 go into the header. Without one the
 * result is VK_PORT_NOT_OPEN (empty file) or VK_MISMATCH (too short).
 * Layouts of the header and the record: the reference's "Records".
 * @param logFlag8 "1" asks for a log entry; the card may require one anyway
 * @param type8 "1": up to 65 data bytes signed as they are; "2": their MD5
 * @param tag17 the 17-byte operation tag
 * @param keyIndex8 the signing card key (low 8 bits)
 * @param data the data
 * @param dataLength its length (type "1": at most 65)
 * @param out190 receives the 190-byte signed record
 * @param port the port
 * @return VK_OK; VK_BAD_RECORD, VK_PORT_NOT_OPEN, VK_MISMATCH,
 *         VK_CERT_TOO_LONG, VK_NO_ENTRY_POINT, VK_BAD_DRIVER_LENGTH (out190
 *         then holds the header and zeros; no log entry) (library); otherwise
 *         the driver's code of the read, signature or log write that failed
 *         (after a failed log write out190 is complete).
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL SignDatawithHead(unsigned int logFlag8, unsigned int type8,
                                          const unsigned char* tag17, unsigned int keyIndex8,
                                          const unsigned char* data, unsigned int dataLength,
                                          unsigned char* out190, unsigned int port);
/**
 * @brief Reads one 20-byte record of the card log.
 * @param record8 record number, 1 the newest (low 8 bits; passed on unchecked)
 * @param out20 receives the 20-byte record
 * @param port the port
 * @return VK_PORT_NOT_OPEN or VK_NO_ENTRY_POINT (library), otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ReadLog(unsigned int record8, unsigned char* out20, unsigned int port);
/**
 * @brief Collects the log's tags oldest first and signs them as a type "2"
 *        record. Needs certificate file 4, as SignDatawithHead() does.
 * @param tag17 the 17-byte tag of the backup record
 * @param keyIndex8 the signing card key (low 8 bits)
 * @param count receives the number of entries
 * @param data receives the tags, 17 bytes each (room for 254)
 * @param out190 receives the 190-byte signed record
 * @param port the port
 * @return VK_OK; VK_LOG_NO_HEAD, VK_LOG_NO_ENTRIES and the library's results
 *         of SignDatawithHead(); otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL BackupLog(const unsigned char* tag17, unsigned int keyIndex8,
                                   unsigned char* count, unsigned char* data,
                                   unsigned char* out190, unsigned int port);
/**
 * @brief Starts a new log.
 * @param count8 log count, 3 to 253 (low 8 bits)
 * @param port the port
 * @return VK_LOG_COUNT_RANGE, VK_PORT_NOT_OPEN, VK_NO_ENTRY_POINT (library);
 *         otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL ResetLog(unsigned int count8, unsigned int port);

/* ---- Software cryptography -------------------------------------------- */
/**
 * @brief RFC 1321 MD5.
 * @param data the bytes
 * @param length their number
 * @param digest16 receives the 16-byte digest
 * @return VK_OK, always.
 * @par Thread safety
 * any-thread
 */
VK_API VK_RESULT VK_CALL softMD5(const unsigned char* data, unsigned int length,
                                 unsigned char* digest16);
/**
 * @brief DHA digest.
 * @param data the bytes
 * @param length their number; a negative length digests the empty message
 * @param digest receives digestLength bytes
 * @param digestLength 16, 8 or 4 (others write nothing)
 * @return VK_OK, always.
 * @par Thread safety
 * any-thread
 */
VK_API VK_RESULT VK_CALL softDHA(const unsigned char* data, int length, unsigned char* digest,
                                 unsigned int digestLength);
/**
 * @brief UEA cipher: mode 1 XORs a card keystream into output; any other
 *        mode hands the operation to the driver.
 *
 * In mode 1, input and output may be the same buffer or overlap: the result
 * is what separate buffers give (the overlapping input bytes are copied aside
 * before the card's keystream is written into output). A length of 0 or less
 * combines nothing; the driver is still asked. In other modes, overlap is the
 * driver's affair.
 * @param mode8 mode (low 8 bits)
 * @param parameter passed to the driver
 * @param input the data
 * @param length its length
 * @param output receives length bytes
 * @param port the port
 * @return VK_PORT_NOT_OPEN, VK_NO_ENTRY_POINT or VK_NO_MEMORY (library: the
 *         copy for overlapping buffers could not be had, nothing was sent),
 *         otherwise the driver's.
 * @par Thread safety
 * port
 */
VK_API VK_RESULT VK_CALL UEA_C(unsigned int mode8, unsigned int parameter,
                               const unsigned char* input, int length, unsigned char* output,
                               unsigned int port);
/**
 * @brief Reserved entry point: does nothing.
 * @param a unused @param b unused @param c unused
 * @return 0, which is no status.
 * @par Thread safety
 * any-thread
 */
VK_API VK_RESULT VK_CALL softUEA_M(unsigned int a, unsigned int b, unsigned int c);

/* ---- Random pool (16 bytes in "tempR.txt" of the system directory) ---- */
/**
 * @brief Copies the 16-byte random pool out.
 *
 * The pool is the file tempR.txt in the Windows system folder (natively the
 * folder fixed at build time), shared by every process on the machine. Both
 * pool calls lock it across processes from reading it to the end of writing
 * it, so mixes from many processes at once are never lost and a reader sees
 * only values the pool held. A missing file, one that is not a regular file
 * (a symbolic link, never followed, or on Windows a reparse point; a FIFO, a
 * directory), one not openable for reading and writing, or one
 * whose lock another process keeps beyond a wait of 2 seconds reads as 16
 * fill bytes (0x5A), at once except for that wait: see the reference's "The
 * pool on a real system". Never creates or writes the file.
 * @param out16 receives 16 bytes
 * @par Thread safety
 * pool
 */
VK_API void VK_CALL GetRandom(unsigned char* out16);
/**
 * @brief Mixes 16 bytes into the pool by XOR and stores it.
 *
 * Written in place (a longer file is then cut to 16 bytes), or, when the file
 * is missing, created whole holding the fill bytes XOR in16. A file that is
 * there but unusable is left untouched. Where the process may not write the
 * pool file (on Windows the system folder, for an unelevated process, unless
 * an installer has granted it), nothing is stored and no error is reported.
 * @param in16 the 16 bytes
 * @par Thread safety
 * pool
 */
VK_API void VK_CALL SetRandom(const unsigned char* in16);

#ifdef __cplusplus
}
#endif

#endif /* VELKOR4_H */
