// Random bytes from the operating system's generator. The card takes every
// random byte from here, not from libgcrypt's generator, whose Windows
// entropy gatherer probes the disks and prints a note about disk statistics
// on standard error in every process that seeds it (as under Wine).
#include "sim/card_crypto.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

#include <cstring>

namespace sim {

bool RandomBytes(std::uint8_t* out, std::size_t length) {
#if defined(_WIN32)
  bool ok = BCryptGenRandom(nullptr, out, static_cast<ULONG>(length),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < length) {
    ssize_t got = getrandom(out + done, length - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(got);
  }
#endif
  // Never hand out a half-filled buffer as random.
  if (!ok) std::memset(out, 0, length);
  return ok;
}

}  // namespace sim
