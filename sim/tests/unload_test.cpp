// The virtual card loaded and unloaded again and again, a device opened and
// closed each round, as a library that loads it on demand does: nothing
// runs out (no thread-local index or key) and it leaves the process each
// time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#define ENTRY_CALL __stdcall
#else
#define ENTRY_CALL
#endif

namespace simtest {
namespace {

using InitFn = std::uint32_t(ENTRY_CALL*)(std::uint32_t, std::uint32_t*);
using CloseFn = std::uint32_t(ENTRY_CALL*)(std::uint32_t);

bool Round() {
  void* card = testing_support::OpenModule("softcert.dll");
  if (card == nullptr) return false;
  auto open = reinterpret_cast<InitFn>(testing_support::ModuleAddress(card, "InitCommA"));
  auto close = reinterpret_cast<CloseFn>(testing_support::ModuleAddress(card, "closecom"));
  std::uint32_t mode = 2;
  bool fine = open != nullptr && close != nullptr && open(5, &mode) == '1' && close(5) == 0;
  testing_support::CloseModule(card);
  return fine;
}

TEST(VirtualCardModule, LoadsAndUnloadsWithoutEnd) {
  const std::string cards = testing_support::MakeTemporaryDirectory();
  ASSERT_FALSE(cards.empty());
  testing_support::SetEnvironment("VELKOR_SIM_DIR", cards.c_str());
  ASSERT_TRUE(Round());
  const unsigned long before = testing_support::NextThreadSlot();
  for (int round = 1; round <= 2000; ++round) {
    ASSERT_TRUE(Round()) << "round " << round;
    ASSERT_EQ(testing_support::NextThreadSlot(), before)
        << "a thread-local slot used up by round " << round;
  }
  testing_support::SetEnvironment("VELKOR_SIM_DIR", nullptr);
}

}  // namespace
}  // namespace simtest
