// The card's file layouts and InitICcard, which erases a card and creates
// them: the general layout, or the token layout on port 21.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

// The token port selects its own layout and personalisation by this exact
// number, whatever driver module or device byte it has.
constexpr std::uint8_t kTokenPort = 21;

// Card file numbers that the other operations use, on every layout.
constexpr std::uint8_t kIdentityFile = 1;  // ID and P records
constexpr std::uint8_t kUkFile = 0x0B;
constexpr std::uint8_t kLogFile = 2;

// One file of a layout: its identifier and the bytes 0 to 4 of its attribute
// record; bytes 5 and 6 are always 0xFF.
struct CardFileRow {
  std::uint16_t fileId;
  std::uint8_t attributes[5];
};

constexpr std::size_t kGeneralLayoutFileCount = 12;
constexpr std::size_t kTokenLayoutFileCount = 5;
extern const CardFileRow kGeneralLayout[kGeneralLayoutFileCount];
extern const CardFileRow kTokenLayout[kTokenLayoutFileCount];

std::uint8_t InitICcard(std::uint8_t port);

}  // namespace velkor
