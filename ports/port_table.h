// The table of open ports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ports/port_handle.h"
#include "ports/port_pins.h"

namespace velkor {

constexpr std::size_t kPortEntryCount = 20;

// An entry is in use while its handle is not null, so port 0 is a port like
// any other. Entries are read by every call and written only under PortLock;
// they sit together, apart from anything that calls write.
struct PortEntry {
  std::atomic<std::uint8_t> port;
  std::atomic<PortHandle*> handle;
};

extern PortEntry PortTable[kPortEntryCount];

// The handle of the first entry registered for the port, and that entry;
// null when the port is not open. The handle may be taken out of the table
// at any moment: only a PortRef keeps it.
PortHandle* FindRegisteredHandle(std::uint8_t port, PortEntry** entry);

std::uint8_t InitComPort(std::uint8_t port);
std::uint8_t CloseCom(std::uint8_t port);

}  // namespace velkor
