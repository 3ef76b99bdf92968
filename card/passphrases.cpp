/*
 * Presents, changes and unblocks card passphrases through the driver. VerifyPasswd and
 * ModifyPasswd wrap passphrases in length-and-pointer descriptors, while the FA functions pass
 * bare pointers with the fixed PIN length. FAModifyPasswd also turns down reserved values before
 * the driver is called.
 */
#include "card/passphrases.h"

#include <cstring>

#include "config/settings.h"
#include "include/velkor4.h"
#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

namespace {

// True when the new PIN reads as the AdminPassphrase text: at most 8
// characters, stopping at the first difference or at a NUL that ends both.
bool EqualsAdminPassphraseText(const std::uint8_t* newPin) {
  for (std::size_t i = 0; i < settings::kAdminPassphraseLength; ++i) {
    if (newPin[i] != settings::kAdminPassphrase[i]) return false;
    if (newPin[i] == 0) return true;
  }
  return true;
}

bool IsReservedPin(const std::uint8_t* newPin6) {
  // Two different comparisons: the reserved PIN is matched as raw bytes over its full length, the
  // admin passphrase as text that may end early at a NUL.
  return std::memcmp(newPin6, settings::kReservedPin.data(), settings::kReservedPinLength) == 0 ||
         EqualsAdminPassphraseText(newPin6);
}

}  // namespace

std::uint8_t VerifyPasswd(const std::uint8_t* pin6, void* passOn, std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  const PassphraseDescriptor pin = {kPinLength, pin6};
  const std::uint8_t result = CallDriver(*context, &DriverEntryTable::verifypassphrase,
                                         static_cast<const PassphraseDescriptor*>(&pin), Arg{kPinIndex}, passOn);
  // A refused PIN ends the check here, so passphrase 1 is presented after an accepted PIN and its
  // result becomes the result of the whole call.
  if (result != VK_OK) return result;
  const PassphraseDescriptor second = {kLongPassphraseLength, settings::kSecondPassphrase.data()};
  return CallDriver(*context, &DriverEntryTable::verifypassphrase,
                    static_cast<const PassphraseDescriptor*>(&second), Arg{kSecondPassphraseIndex}, passOn);
}

std::uint8_t ModifyPasswd(const std::uint8_t* current, const std::uint8_t* next, std::uint8_t index,
                          std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  // Index 0 means 6 bytes and any other index 8. The one length applies to both descriptors, so
  // current and next must each hold that many bytes.
  const std::uint8_t length = index == kPinIndex ? kPinLength : kLongPassphraseLength;
  const PassphraseDescriptor currentDescriptor = {length, current};
  const PassphraseDescriptor nextDescriptor = {length, next};
  return CallDriver(*context, &DriverEntryTable::setpassphrase,
                    static_cast<const PassphraseDescriptor*>(&currentDescriptor), Arg{index},
                    static_cast<const PassphraseDescriptor*>(&nextDescriptor));
}

std::uint8_t FAModifyPasswd(const std::uint8_t* oldPin6, const std::uint8_t* newPin6,
                            std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  // Tested after the port, so a closed port answers VK_PORT_NOT_OPEN even for a reserved PIN. A
  // refused PIN causes no driver call.
  if (IsReservedPin(newPin6)) return VK_PIN_RESERVED;
  return CallDriver(*context, &DriverEntryTable::changepin, oldPin6, Arg{kPinLength}, newPin6,
                    Arg{kPinLength});
}

std::uint8_t FAUnlockPass(const std::uint8_t* first, const std::uint8_t* second,
                          std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  // The length 6 is passed once, behind both pointers.
  return CallDriver(*context, &DriverEntryTable::pinunblock, first, second, Arg{kPinLength});
}

std::uint8_t FAreloadPass(const std::uint8_t* first, const std::uint8_t* second,
                          std::uint8_t port) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  // Takes the same arguments in the same order as FAUnlockPass but goes to a different driver
  // entry, so the two are not interchangeable.
  return CallDriver(*context, &DriverEntryTable::Reloadpin, first, second, Arg{kPinLength});
}

}  // namespace velkor
