/* Status bytes of the virtual card, for C and C++ callers. "1" is success;
   every refusal has a code of its own. The codes are capital letters, so
   that none of them can be mistaken for one of VELKOR4's own result bytes,
   which it passes through unchanged. */
#ifndef VELKOR_SIM_STATUS_H
#define VELKOR_SIM_STATUS_H

#define VELKOR_SIM_OK 0x31                /* '1' success */
#define VELKOR_SIM_NULL_ARGUMENT 0x41     /* 'A' a pointer the entry point needs is null */
#define VELKOR_SIM_DEVICE_NOT_OPEN 0x55   /* 'U' no InitCommA session for this device byte */
#define VELKOR_SIM_NO_SUCH_FILE 0x4E      /* 'N' no such file (on a blank card: not issued) */
#define VELKOR_SIM_NO_FILE_SELECTED 0x53  /* 'S' updatebin/readbin before a file was selected */
#define VELKOR_SIM_WRONG_FILE_KIND 0x4B   /* 'K' the file's kind does not allow the operation */
#define VELKOR_SIM_FILE_EXISTS 0x45       /* 'E' createfile for an identifier already present */
#define VELKOR_SIM_FULL 0x46              /* 'F' too many files or keys, or a linear file full */
#define VELKOR_SIM_RECORD_NOT_FOUND 0x52  /* 'R' record number 0 or beyond the last record */
#define VELKOR_SIM_OUT_OF_RANGE 0x4F      /* 'O' a length, size, number or value out of range */
#define VELKOR_SIM_WRONG_PASSPHRASE 0x57  /* 'W' passphrase or code wrong, tries left */
#define VELKOR_SIM_BLOCKED 0x42           /* 'B' no tries left (also the try that blocks) */
#define VELKOR_SIM_NOT_VERIFIED 0x56      /* 'V' the PIN has not been verified in this session */
#define VELKOR_SIM_NO_SUCH_KEY 0x59       /* 'Y' no such passphrase, key or RSA key, or no private part */
#define VELKOR_SIM_NO_CHALLENGE 0x47      /* 'G' external authentication without a challenge */
#define VELKOR_SIM_CRYPTO_FAILURE 0x43    /* 'C' the cryptographic library failed */
#define VELKOR_SIM_DAMAGED_IMAGE 0x44     /* 'D' card image damaged, truncated or not a card image */
#define VELKOR_SIM_IMAGE_IO_FAILURE 0x49  /* 'I' card image could not be read, written or replaced */
#define VELKOR_SIM_IMAGE_READ_ONLY 0x50   /* 'P' card image protected: its mode lets this user only read it */
#define VELKOR_SIM_NOT_SUPPORTED 0x5A     /* 'Z' an entry point that this card does not provide */
#define VELKOR_SIM_NO_CARD 0x4D           /* 'M' no card in the device: it has no card image yet */
#define VELKOR_SIM_BUSY 0x4C              /* 'L' the card's lock was not had in time: another process holds it */

/* closecom reports success as 0, as the library expects. */
#define VELKOR_SIM_CLOSE_OK 0

/* An entry point of the virtual card's own, beyond the 39 driver entry
   points: tries left (0 to 3) of key (kind, 0) of the card of a device byte,
   or VELKOR_SIM_TRIES_UNKNOWN. Kind 0x3A is the PIN (on a card without one,
   the transport PIN's counter), 0x37 the unblock code, 0x38 the reload code.
   Its presence also tells a program that a module is the virtual card.
   Standard calling convention on Windows, like the driver entry points. */
#define VELKOR_SIM_TRIES_ENTRY "VelkorSimTriesLeft"
#define VELKOR_SIM_TRIES_UNKNOWN 0xFF

#endif
