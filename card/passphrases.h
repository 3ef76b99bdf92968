// Passphrase verification and management: the two-stage check, the fixed
// lengths 6 and 8, and the refusal of reserved values as a new PIN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/velkor4_driver.h"

namespace velkor {

// How a passphrase is handed to verifypassphrase and setpassphrase. The
// driver modules read it with the platform's natural layout; it points at
// the passphrase and does not copy it.
using PassphraseDescriptor = VK_PASSPHRASE_DESCRIPTOR;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PassphraseDescriptor) == 8, "length, 3 bytes of padding, pointer");
static_assert(offsetof(PassphraseDescriptor, length) == 0, "length in byte 0");
static_assert(offsetof(PassphraseDescriptor, data) == 4, "pointer in bytes 4 to 7");
#endif

constexpr std::uint8_t kPinIndex = 0;
constexpr std::uint8_t kSecondPassphraseIndex = 1;
constexpr std::uint8_t kPinLength = 6;
constexpr std::uint8_t kLongPassphraseLength = 8;

// Presents the 6-byte PIN as passphrase 0, then SecondPassphrase as
// passphrase 1; passOn goes to the driver unread.
std::uint8_t VerifyPasswd(const std::uint8_t* pin6, void* passOn, std::uint8_t port);
std::uint8_t ModifyPasswd(const std::uint8_t* current, const std::uint8_t* next, std::uint8_t index,
                          std::uint8_t port);
std::uint8_t FAModifyPasswd(const std::uint8_t* oldPin6, const std::uint8_t* newPin6,
                            std::uint8_t port);
std::uint8_t FAUnlockPass(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t port);
std::uint8_t FAreloadPass(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t port);

}  // namespace velkor
