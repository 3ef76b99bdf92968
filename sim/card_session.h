// What a reader session knows about its card beyond the card image: the
// security state, the selected file and the last challenge. A new session
// (InitCommA), a reset and an erase clear it, and so does another card
// under the session: an image of another serial number or card ID.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

namespace sim {

struct Session {
  bool open = false;
  std::bitset<256> verified;  // passphrase indexes presented correctly
  int selectedFile = -1;      // identifier of the selected file, -1 for none
  std::uint8_t authenticationKey = 0;
  bool externallyAuthenticated = false;
  std::vector<std::uint8_t> challenge;
  // The card the session last worked on: serial number and ID record.
  std::vector<std::uint8_t> identity;
};

inline void ClearSecurityState(Session& session) {
  session.verified.reset();
  session.selectedFile = -1;
  session.externallyAuthenticated = false;
  session.challenge.clear();
}

}  // namespace sim
