// The library settings: passphrase values and the key mask, fixed when the
// library is built (config/settings.cmake generates their header).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "velkor4_settings.h"

namespace velkor::settings {

constexpr std::size_t kAdminPassphraseLength = 8;
constexpr std::size_t kSecondPassphraseLength = 8;
constexpr std::size_t kReservedPinLength = 6;

// A setting's characters with the terminating NUL: FAModifyPasswd compares
// AdminPassphrase as text.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> SettingBytes(const char (&text)[N]) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

// A value of the wrong length fails to compile here.
inline constexpr std::array<std::uint8_t, kAdminPassphraseLength + 1> kAdminPassphrase =
    SettingBytes(VELKOR4_SETTING_ADMIN_PASSPHRASE);
inline constexpr std::array<std::uint8_t, kSecondPassphraseLength + 1> kSecondPassphrase =
    SettingBytes(VELKOR4_SETTING_SECOND_PASSPHRASE);
inline constexpr std::array<std::uint8_t, kReservedPinLength + 1> kReservedPin =
    SettingBytes(VELKOR4_SETTING_RESERVED_PIN);

static_assert(VELKOR4_SETTING_KEY_MASK >= 0 && VELKOR4_SETTING_KEY_MASK <= 0xFF,
              "KeyMask is one byte");
inline constexpr std::uint8_t kKeyMask = VELKOR4_SETTING_KEY_MASK;

}  // namespace velkor::settings
