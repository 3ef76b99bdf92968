// The card's three 16-byte identity values (ID, P, UK) in their records.
#pragma once

#include <cstdint>

namespace velkor {

std::uint8_t ReadID(std::uint8_t* id16, std::uint8_t port);
std::uint8_t ReadP(std::uint8_t* p16, std::uint8_t port);
std::uint8_t ReadUK(std::uint8_t* uk16, std::uint8_t port);
std::uint8_t ModifyP(const std::uint8_t* p16, std::uint8_t port);

}  // namespace velkor
