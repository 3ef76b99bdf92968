/*
 * Creates and deletes heap-allocated port handles.
 */
#include "ports/port_handle.h"

#include <new>

namespace velkor {

PortHandle* NewPortHandle(const DriverEntryTable& entries) {
  // A failed allocation yields null instead of throwing, so the copy below is skipped.
  auto* handle = new (std::nothrow) PortHandle;
  if (handle != nullptr) handle->context = entries;
  return handle;
}

void DeletePortHandle(PortHandle* handle) { delete handle; }

}  // namespace velkor
