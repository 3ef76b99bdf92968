/*
 * Forwards single requests to the driver. Each public function names one driver entry and hands
 * its arguments to the PassThrough template, which looks up the port and returns the driver's code
 * unchanged. The port selects the context and is not itself passed on to the driver.
 */
#include "card/passthrough.h"

#include "ports/driver_call.h"
#include "ports/port_holds.h"

namespace velkor {

// Looks the port up and makes the one driver call: "d" when it is not open.
template <typename Entry, typename... Args>
static std::uint8_t PassThrough(std::uint8_t port, Entry entry, Args... args) {
  PortRef context(port);
  if (context == nullptr) return VK_PORT_NOT_OPEN;
  // The arguments were taken by value, so a pointer is copied but still addresses the caller's
  // memory.
  return CallDriver(*context, entry, args...);
}

std::uint8_t ResetIC(std::uint32_t a, std::uint32_t b, std::uint8_t port) {
  return PassThrough(port, &DriverEntryTable::resetICcard, a, b);
}

std::uint8_t GetICSerialNum(std::uint32_t a, std::uint8_t port) {
  return PassThrough(port, &DriverEntryTable::GetICCSN, a);
}

std::uint8_t SelectICDF(std::uint16_t directory, std::uint8_t port) {
  // Brace initialisation forbids narrowing, so this compiles only while Arg can represent every
  // 16-bit directory value.
  return PassThrough(port, &DriverEntryTable::selectDF, Arg{directory});
}

std::uint8_t ICExternAuth(std::uint8_t port) {
  return PassThrough(port, &DriverEntryTable::ICExternalAuthenticion);
}

std::uint8_t GetICR(std::uint8_t a, std::uint32_t b, std::uint8_t port) {
  return PassThrough(port, &DriverEntryTable::GetChallenge, Arg{a}, b);
}

std::uint8_t GetReaderStatus(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                             std::uint32_t e, std::uint8_t port) {
  return PassThrough(port, &DriverEntryTable::initAC, a, b, c, d, e);
}

std::uint8_t ReadTMdata(std::uint8_t selector, std::uint32_t* length, std::uint8_t* buffer,
                        std::uint8_t port) {
  // Both pointers go on untested; the caller has to provide room for what the selector yields.
  return PassThrough(port, &DriverEntryTable::readACdata, Arg{selector}, length, buffer);
}

std::uint8_t WriteTMdata(std::uint8_t a, std::uint8_t b, std::uint32_t c, std::uint8_t port) {
  return PassThrough(port, &DriverEntryTable::writeACdata, Arg{a}, Arg{b}, c);
}

std::uint8_t SetAuthenticationKey(std::uint8_t key, std::uint8_t port) {
  return PassThrough(port, &DriverEntryTable::SetICAuthenticionKey, Arg{key});
}

}  // namespace velkor
