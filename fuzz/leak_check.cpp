// Leak check, meant for AddressSanitizer's leak checker: load the library,
// open ports (also failed opens, reopens, a full table, ports above 99),
// close some, unload the library; twice.
//
// The library allocates only the context (the entry-table copy, with what
// its lifetime needs) of each open port, and at unload it deliberately leaves
// the contexts of ports that are still open (it calls no driver then).
// Allocations of that size made during library calls are tracked here: after
// unload exactly one per still-open port must be alive. They stay reachable
// from this program's table, so that the leak checker at exit reports
// anything else the library left behind.
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "fuzz/feed/fuzz_feed.h"
#include "fuzz/support/library_under_test.h"
#include "ports/port_handle.h"

using fuzz_support::Require;

namespace {

constexpr std::size_t kContextSize = sizeof(velkor::PortHandle);
constexpr std::size_t kTracked = 4096;

std::atomic<bool> Tracking{false};
const volatile void* LiveContexts[kTracked];  // keeps the kept ones reachable

void OnMalloc(const volatile void* pointer, std::size_t size) {
  if (!Tracking.load(std::memory_order_relaxed) || size != kContextSize) return;
  for (const volatile void*& slot : LiveContexts) {
    if (slot == nullptr) {
      slot = pointer;
      return;
    }
  }
}

void OnFree(const volatile void* pointer) {
  for (const volatile void*& slot : LiveContexts) {
    if (slot == pointer) slot = nullptr;
  }
}

std::size_t LiveCount() {
  std::size_t live = 0;
  for (const volatile void* slot : LiveContexts) live += slot != nullptr;
  return live;
}

// One answer for the next driver call: status "x", then the mode value 0.
const std::uint8_t kFailOnce[] = {0x80 | 'x', 0x00};

// Returns how many ports are still open when the library is unloaded.
std::size_t OneLifetime(bool closeEverything) {
  fuzz_support::Exports api;
  void* library = fuzz_support::LoadLibraryUnderTest(api);
  Tracking = true;
  std::size_t open = 0;
  for (std::uint8_t port : {0, 5, 21, 47, 90, 99}) {
    Require(api.InitComPort(port, 0) == VK_OK, "a port did not open", "");
    ++open;
  }
  // Reopening replaces the port's copy; the old one must be freed.
  Require(api.InitComPort(5, 0) == VK_OK && api.InitComPort(21, 0) == VK_OK, "no reopen", "");
  // A driver that refuses to open: the copy must be freed.
  FeedStart(kFailOnce, sizeof(kFailOnce));
  Require(api.InitComPort(33, 0) != VK_OK, "a refused open succeeded", "");
  FeedStart(nullptr, 0);
  // No module row: nothing allocated.
  Require(api.InitComPort(150, 0) == VK_OPEN_FAILED, "port 150 opened", "");
  // Fill the table, then one more: that copy must be freed as well.
  for (std::uint8_t port = 60; open < 20; ++port) {
    Require(api.InitComPort(port, 0) == VK_OK, "a port did not open", "");
    ++open;
  }
  Require(api.InitComPort(80, 0) == VK_OPEN_FAILED, "a 21st port opened", "");
  // Close some, or all.
  for (std::uint8_t port : {0, 21, 60, 61, 62}) {
    Require(api.CloseCom(port) == VK_CLOSED, "a port did not close", "");
    --open;
  }
  Require(api.CloseCom(21) == VK_CLOSE_NOT_OPEN, "a closed port closed again", "");
  if (closeEverything) {
    for (std::uint32_t port = 0; port < 100; ++port) {
      if (api.CloseCom(port) == VK_CLOSED) --open;
    }
  }
  fuzz_support::UnloadLibraryUnderTest(library, api);
  Tracking = false;
  return open;
}

}  // namespace

int main() {
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  FeedSetExhaustedStatus(0x31);
  FeedStart(nullptr, 0);

  std::size_t open = OneLifetime(true);
  Require(open == 0 && LiveCount() == 0, "port copies alive with every port closed", "");
  Require(__lsan_do_recoverable_leak_check() == 0, "the library leaked", "(all ports closed)");

  open = OneLifetime(false);
  std::size_t live = LiveCount();
  std::printf("leak check: %zu ports open at unload, %zu port copies kept (%zu bytes each)\n", open,
              live, kContextSize);
  Require(live == open, "port copies alive differ from the ports left open", "");
  // Only the deliberately kept copies are alive, and they are reachable.
  Require(__lsan_do_recoverable_leak_check() == 0, "the library leaked", "(ports left open)");
  return 0;
}
