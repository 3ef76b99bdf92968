// The card image: one card's state as bytes. An image starts with a header
// (magic, format version, body length, SHA-256 of the body); the parser
// checks all of it and bounds-checks every length and count in the body.
#pragma once

#include <cstdint>

#include "sim/card_model.h"

namespace sim {

constexpr char kImageMagic[8] = {'V', 'K', 'S', 'I', 'M', 'C', 'R', 'D'};
constexpr std::uint32_t kImageVersion = 1;
constexpr std::size_t kImageHeaderBytes = 8 + 4 + 4 + 32;
constexpr std::size_t kMaxImageBytes = 8u * 1024 * 1024;  // above the largest card

Bytes EncodeCard(const Card& card);
// kOk and the card, or kDamagedImage for anything that is not a sound image.
Status DecodeCard(const Bytes& image, Card& card);

}  // namespace sim
