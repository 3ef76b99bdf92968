// The library's build, readable without calling it (the export table is
// fixed): natively an ELF note "VELKOR4" in a loaded PT_NOTE segment, which
// `velkor --version` finds through dl_iterate_phdr and `readelf -n` shows.
// Its text: "VERSION development=0|1 test-hooks=0|1". The Win32 DLL says the
// same in its version resource (cmake/versioninfo.rc.in).
#if !defined(_WIN32)

#include "velkor4_settings.h"
#include "velkor4_version.h"

#define VELKOR4_NOTE_TEXT(x) #x
#define VELKOR4_NOTE_NUMBER(x) VELKOR4_NOTE_TEXT(x)
#ifdef VELKOR4_TESTING
#define VELKOR4_NOTE_TEST_HOOKS "1"
#else
#define VELKOR4_NOTE_TEST_HOOKS "0"
#endif

// Note type 1 under the owner "VELKOR4" (namesz 8 with its NUL).
asm(".pushsection .note.velkor4,\"a\",@note\n"
    ".balign 4\n"
    ".long 8\n"
    ".long 2f - 1f\n"
    ".long 1\n"
    ".asciz \"VELKOR4\"\n"
    ".balign 4\n"
    "1: .asciz \"" VELKOR4_VERSION_STRING " development=" VELKOR4_NOTE_NUMBER(
        VELKOR4_SETTINGS_ARE_DEVELOPMENT) " test-hooks=" VELKOR4_NOTE_TEST_HOOKS "\"\n"
    "2: .balign 4\n"
    ".popsection\n");

#endif
