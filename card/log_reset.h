// ResetLog: starts a new operation log in card file 2 with a terminator and
// a head that carries the caller's count.
#pragma once

#include <cstdint>

namespace velkor {

constexpr std::uint8_t kLogRecordLength = 20;
constexpr std::uint8_t kLogCountMin = 3;
constexpr std::uint8_t kLogCountMax = 253;

std::uint8_t ResetLog(std::uint8_t count, std::uint8_t port);

}  // namespace velkor
