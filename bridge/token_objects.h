// The bridge's objects on a token: the card's state as data objects of the
// bridge's own application, and the card's RSA key pairs, found by label
// and key number.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/token.h"
#include "sim/card_model.h"

namespace bridge {

constexpr const char* kApplication = "velkor4-bridge";
constexpr const char* kStateLabel = "velkor4-bridge card";
constexpr const char* kKeyLabel = "velkor4-bridge key";

// Every object of the class with the label (and, for keys, the key number
// when number is not negative); data objects of the bridge's application
// only.
std::vector<CK_OBJECT_HANDLE> FindObjects(const TokenDevice& token, CK_OBJECT_CLASS objectClass,
                                          const char* label, int number = -1);
// An attribute's value; false when the token does not give it or it is
// longer than most bytes (asked for its length first, so that a huge value
// is never read).
bool ReadAttribute(const TokenDevice& token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   sim::Bytes& value, std::size_t most = 4096);

// Whether the attribute's value is exactly expected, in one call (a token
// gives no part of a value, so the whole is read into a buffer its size).
bool AttributeIs(const TokenDevice& token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                 const sim::Bytes& expected);

}  // namespace bridge
