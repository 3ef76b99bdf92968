// Clearing key material and passphrases that the library copied into its own
// buffers: a clear that the optimiser may not drop as a dead store.
#pragma once

#include <cstddef>

namespace velkor {

inline void SecureClear(void* buffer, std::size_t length) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
  // Keeps the stores ordered before any later use of the buffer's memory.
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

}  // namespace velkor
