// Export of the log reset.
#include "api/arguments.h"
#include "card/log_reset.h"
#include "include/velkor4.h"

using namespace velkor;

extern "C" {

VK_API VK_RESULT VK_CALL ResetLog(unsigned int count8, unsigned int port) {
  return velkor::ResetLog(Low8(count8), Low8(port));
}

}  // extern "C"
