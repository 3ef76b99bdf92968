// Which ports become slots. The configuration file is found at
// $VELKOR4_PKCS11_CONFIG, or else at $XDG_CONFIG_HOME/velkor4/pkcs11.conf or
// ~/.config/velkor4/pkcs11.conf (natively) or %APPDATA%\velkor4\pkcs11.conf
// (Windows). Each line "slot PORT" adds a slot, in order; '#' starts a
// comment. No file: the virtual card's ports 40 and 41.
#pragma once

#include <string>
#include <vector>

namespace p11 {

constexpr unsigned kMaxSlots = 10;

// True when the file is sound, or the usual file does not exist (defaults);
// false when it cannot be read, has a line that is not understood, or
// $VELKOR4_PKCS11_CONFIG names a file that is not there.
bool load_slot_ports(std::vector<unsigned>& ports);

// The parser itself, for the tests: text of a configuration file.
bool parse_slot_ports(const std::string& text, std::vector<unsigned>& ports);

}  // namespace p11
