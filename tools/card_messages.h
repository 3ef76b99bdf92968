// What the virtual card's status bytes mean to a user and what to do next.
// Used only when the port's driver module is the virtual card: another
// driver's bytes are its own, and the tool passes them on as such.
#ifndef VELKOR_TOOL_CARD_MESSAGES_H
#define VELKOR_TOOL_CARD_MESSAGES_H

#include <string>

namespace velkor_tool {

struct CardCodeText {
  unsigned char value;
  const char* name;  // the C header's macro (include/velkor_sim_status.h)
  const char* meaning;
  const char* next;  // the next step, or "" when there is none to name
};

// The row for a virtual card's byte, or nullptr.
const CardCodeText* FindVirtualCardCode(unsigned char value);

// The meaning and next step for a refusal of `call`, with the tries left
// where the card knows them (tries: 0-3, or a negative number: unknown).
std::string VirtualCardMessage(const std::string& call, unsigned char value, int tries);

// The card's retry counter that a call's wrong answer counts against: the
// PIN (0x3A), the unblock code (0x37) or the reload code (0x38).
unsigned CounterKindForCall(const std::string& call);

}  // namespace velkor_tool

#endif
