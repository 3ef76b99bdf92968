// An open port's context together with what its lifetime needs: the port it
// was opened for and whether it has been taken out of the port table.
#pragma once

#include <atomic>
#include <cstdint>

#include "ports/driver_entry_table.h"

namespace velkor {

// On cache lines of its own: every call on the port reads it, and nothing
// else of the process should write beside it.
struct alignas(64) PortHandle {
  PortContext context;  // the port's own copy of its module's entry table
  std::uint8_t port = 0;
  // Set when a close or reopen takes the handle out of the port table: calls
  // that start afterwards, nested ones included, answer "port not open".
  std::atomic<bool> closing{false};
  // Set once the handle has left the port table while a call of the closing
  // thread still held it; whoever drops the last hold frees it.
  std::atomic<bool> retired{false};
  std::atomic<bool> freeing{false};
};

// A new handle holding a copy of entries; null when memory runs out.
PortHandle* NewPortHandle(const DriverEntryTable& entries);
void DeletePortHandle(PortHandle* handle);

}  // namespace velkor
