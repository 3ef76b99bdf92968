// The table of open ports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ports/driver_entry_table.h"

namespace velkor {

constexpr std::size_t kPortEntryCount = 20;

// An entry is in use while its context is not null, so port 0 is a port like
// any other. Fields are atomics so that lookups may run beside InitComPort
// and CloseCom, which write them under PortLock.
struct PortEntry {
  std::atomic<std::uint8_t> port;
  std::atomic<PortContext*> context;
};

extern PortEntry PortTable[kPortEntryCount];

// Stores the context of the first entry registered for the port into *place;
// leaves *place as it was when the port is not open.
void FindPortContext(std::uint8_t port, PortContext** place);

// The usual form: the port's context, or null when the port is not open.
inline PortContext* LookUpPort(std::uint8_t port) {
  PortContext* context = nullptr;
  FindPortContext(port, &context);
  return context;
}

std::uint8_t InitComPort(std::uint8_t port);
std::uint8_t CloseCom(std::uint8_t port);

}  // namespace velkor
