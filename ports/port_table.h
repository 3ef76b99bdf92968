// The table of open ports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ports/port_handle.h"

namespace velkor {

constexpr std::size_t kPortEntryCount = 20;

// An entry is in use while its handle is not null, so port 0 is a port like
// any other. Entries are read and written only under PortLock; calls find
// their port through FirstHandleOf.
struct PortEntry {
  std::uint8_t port;
  PortHandle* handle;
};

extern PortEntry PortTable[kPortEntryCount];

// The handle of the first entry registered for each port number, null when
// none: what a lookup reads, kept up to date under PortLock.
extern std::atomic<PortHandle*> FirstHandleOf[256];

// The first entry registered for the port, or null. Called under PortLock.
PortEntry* FindRegisteredEntry(std::uint8_t port);

std::uint8_t InitComPort(std::uint8_t port);
std::uint8_t CloseCom(std::uint8_t port);

}  // namespace velkor
