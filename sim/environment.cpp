#include "sim/environment.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace sim {

std::string EnvironmentValue(const char* name) {
#if defined(_WIN32)
  // The process environment itself: the C runtime's copy misses variables
  // set after the process started. No program runs with rights above its
  // user's here.
  char buffer[1024];
  DWORD length = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  if (length == 0 || length >= sizeof(buffer)) return std::string();
  return std::string(buffer, length);
#else
  const char* value = secure_getenv(name);
  return value != nullptr ? std::string(value) : std::string();
#endif
}

}  // namespace sim
