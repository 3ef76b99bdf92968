// The table of open ports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/port_handle.h"

namespace velkor {

constexpr std::size_t kPortEntryCount = 20;

// An entry is in use while its handle is not null, so port 0 is a port like
// any other. Entries are read and written only under PortLock; calls find
// their port through its slot (port_handle.h).
struct PortEntry {
  std::uint8_t port;
  PortHandle* handle;
};

extern PortEntry PortTable[kPortEntryCount];

std::uint8_t InitComPort(std::uint8_t port);
std::uint8_t CloseCom(std::uint8_t port);

}  // namespace velkor
