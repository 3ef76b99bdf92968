// Card and reader operations that hand one request to one driver entry point.
#pragma once

#include <cstdint>

namespace velkor {

std::uint8_t ResetIC(std::uint32_t a, std::uint32_t b, std::uint8_t port);
std::uint8_t GetICSerialNum(std::uint32_t a, std::uint8_t port);
std::uint8_t SelectICDF(std::uint16_t directory, std::uint8_t port);
std::uint8_t ICExternAuth(std::uint8_t port);
std::uint8_t GetICR(std::uint8_t a, std::uint32_t b, std::uint8_t port);
std::uint8_t GetReaderStatus(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                             std::uint32_t e, std::uint8_t port);
std::uint8_t ReadTMdata(std::uint8_t selector, std::uint32_t* length, std::uint8_t* buffer,
                        std::uint8_t port);
std::uint8_t WriteTMdata(std::uint8_t a, std::uint8_t b, std::uint32_t c, std::uint8_t port);
// Sets the card's authentication key (used by personalisation).
std::uint8_t SetAuthenticationKey(std::uint8_t key, std::uint8_t port);

}  // namespace velkor
