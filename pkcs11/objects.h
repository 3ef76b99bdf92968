// The token's objects (certificate, public and private key of each card key
// pair) and their attributes, as the standard encodes
// them (CK_ULONG and CK_BBOOL in the caller's own layout).
#pragma once

#include <cstdint>
#include <vector>

#include "pkcs11/module_state.h"

namespace p11 {

enum class Attribute { kPresent, kAbsent, kSensitive };

// Whether the object exists in the token for the session's login state.
bool object_visible(const Slot& slot, ObjectRef object);

Attribute object_attribute(const Slot& slot, ObjectRef object, CK_ATTRIBUTE_TYPE type,
                           std::vector<std::uint8_t>& value);

// Whether the object has every attribute of a search template, each with
// exactly the template's value (C_FindObjectsInit). The caller has checked
// that no value pointer is null where its length is not 0.
bool object_matches(const Slot& slot, ObjectRef object, const CK_ATTRIBUTE* wanted,
                    CK_ULONG count);

// The object's size in bytes for C_GetObjectSize: the DER of a certificate
// or of a public key; CK_UNAVAILABLE_INFORMATION for the private key, whose
// material stays on the card.
CK_ULONG object_size(const Slot& slot, ObjectRef object);

}  // namespace p11
