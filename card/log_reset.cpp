#include "card/log_reset.h"

#include "card/card_files.h"
#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

std::uint8_t ResetLog(std::uint8_t count, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  if (count < kLogCountMin || count > kLogCountMax) return VK_LOG_COUNT_RANGE;
  // The card numbers log records newest first: the head reads back as record
  // 1 and the terminator behind it as record 2.
  const std::uint8_t terminator[kLogRecordLength] = {};
  const std::uint8_t result = CallDriver(*context, &DriverEntryTable::appendrec, Arg{kLogFile},
                                         Arg{kLogRecordLength}, terminator);
  if (result != VK_OK) return result;
  std::uint8_t head[kLogRecordLength] = {};
  head[1] = static_cast<std::uint8_t>(count + 1);
  return CallDriver(*context, &DriverEntryTable::appendrec, Arg{kLogFile}, Arg{kLogRecordLength},
                    static_cast<const std::uint8_t*>(head));
}

}  // namespace velkor
