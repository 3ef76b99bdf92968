// Which ports become slots. The configuration file is found at
// $VELKOR4_PKCS11_CONFIG, or else at $XDG_CONFIG_HOME/velkor4/pkcs11.conf or
// ~/.config/velkor4/pkcs11.conf and then the system's
// /etc/velkor4/pkcs11.conf (natively) or %APPDATA%\velkor4\pkcs11.conf
// (Windows). Each line "slot PORT" adds a slot, in order; '#' starts a
// comment, which may be of any length; a UTF-8 byte-order mark may open the
// file. No file: the virtual card's ports 40 and 41 (of which the module
// serves those whose driver module is installed).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace p11 {

constexpr unsigned kMaxSlots = 10;
// The most a line may hold before its comment.
constexpr std::size_t kMaxLineText = 1024;

// True when the file is sound, or the usual file does not exist (defaults);
// false when it cannot be read, is not a regular file (a FIFO, device or
// directory is refused without being read), has a line that is not
// understood, or $VELKOR4_PKCS11_CONFIG names a file that is not there. On
// false, `message` names the file and, for a line, its number and the fault
// ("/home/a/.config/velkor4/pkcs11.conf:3: ...").
bool load_slot_ports(std::vector<unsigned>& ports, std::string& message);
// The same; `defaults` tells whether no file was found and the ports are
// the defaults.
bool load_slot_ports(std::vector<unsigned>& ports, bool& defaults, std::string& message);

// The parser itself, for the tests: text of a configuration file. On false,
// `line` is the number of the line at fault and `reason` says why.
bool parse_slot_ports(const std::string& text, std::vector<unsigned>& ports, unsigned& line,
                      std::string& reason);
bool parse_slot_ports(const std::string& text, std::vector<unsigned>& ports);

}  // namespace p11
