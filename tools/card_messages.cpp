#include "tools/card_messages.h"

#include "sim/velkor_sim_status.h"

namespace velkor_tool {
namespace {

const CardCodeText kCardCodes[] = {
    {VELKOR_SIM_NULL_ARGUMENT, "VELKOR_SIM_NULL_ARGUMENT", "a pointer the card needs is null", ""},
    {VELKOR_SIM_DEVICE_NOT_OPEN, "VELKOR_SIM_DEVICE_NOT_OPEN", "no open session on this card",
     "open the port first (InitComPort)"},
    {VELKOR_SIM_NO_SUCH_FILE, "VELKOR_SIM_NO_SUCH_FILE",
     "the card has no such file; a card that is not issued has none",
     "issue the card with `velkor issue`, or name a file that exists"},
    {VELKOR_SIM_NO_FILE_SELECTED, "VELKOR_SIM_NO_FILE_SELECTED", "no file selected", ""},
    {VELKOR_SIM_WRONG_FILE_KIND, "VELKOR_SIM_WRONG_FILE_KIND",
     "the card file's kind does not allow the operation", ""},
    {VELKOR_SIM_FILE_EXISTS, "VELKOR_SIM_FILE_EXISTS", "a file with that identifier exists", ""},
    {VELKOR_SIM_FULL, "VELKOR_SIM_FULL", "the card or the record file is full",
     "for the log: start a new one with `velkor log-reset`"},
    {VELKOR_SIM_RECORD_NOT_FOUND, "VELKOR_SIM_RECORD_NOT_FOUND", "no such record", ""},
    {VELKOR_SIM_OUT_OF_RANGE, "VELKOR_SIM_OUT_OF_RANGE",
     "a length or value is outside what the card takes (for signing: at most 117 bytes, or "
     "exactly 128)",
     "check the input's length"},
    {VELKOR_SIM_WRONG_PASSPHRASE, "VELKOR_SIM_WRONG_PASSPHRASE", "wrong PIN or code", ""},
    {VELKOR_SIM_BLOCKED, "VELKOR_SIM_BLOCKED", "PIN blocked after three wrong tries",
     "unblock it with `velkor pin-unblock` (or `velkor pin-reload`)"},
    {VELKOR_SIM_NOT_VERIFIED, "VELKOR_SIM_NOT_VERIFIED", "PIN not verified in this session",
     "add --with-pin"},
    {VELKOR_SIM_NO_SUCH_KEY, "VELKOR_SIM_NO_SUCH_KEY",
     "no such key or passphrase on the card (or no private part)",
     "generate the key with `velkor keygen --key N`; a card without a PIN needs `velkor issue`"},
    {VELKOR_SIM_NO_CHALLENGE, "VELKOR_SIM_NO_CHALLENGE", "no challenge outstanding", ""},
    {VELKOR_SIM_CRYPTO_FAILURE, "VELKOR_SIM_CRYPTO_FAILURE", "the card's cryptography failed", ""},
    {VELKOR_SIM_DAMAGED_IMAGE, "VELKOR_SIM_DAMAGED_IMAGE",
     "the card image is damaged, truncated or not a card image",
     "delete the card's .vcard file in the card folder (VELKOR_SIM_DIR) and issue a new card"},
    {VELKOR_SIM_IMAGE_IO_FAILURE, "VELKOR_SIM_IMAGE_IO_FAILURE",
     "the card image could not be read, written or replaced",
     "check the card folder (VELKOR_SIM_DIR): it must exist or be creatable, and be writable"},
    {VELKOR_SIM_IMAGE_READ_ONLY, "VELKOR_SIM_IMAGE_READ_ONLY",
     "the card image is read-only (its mode lets this user only read it); it was left unchanged",
     "make the card's .vcard file writable (chmod u+w) to change the card"},
    {VELKOR_SIM_NOT_SUPPORTED, "VELKOR_SIM_NOT_SUPPORTED",
     "the virtual card does not provide this entry point", ""},
    {VELKOR_SIM_NO_CARD, "VELKOR_SIM_NO_CARD", "no card in this port (it has no card image yet)",
     "issue one with `velkor issue`"},
    {VELKOR_SIM_BUSY, "VELKOR_SIM_BUSY",
     "the card is in use: another process held its lock for longer than the card waits (5 s); "
     "nothing was changed",
     "try again once the other program is done with the card"},
};

constexpr unsigned kPinKind = 0x3A, kUnblockKind = 0x37, kReloadKind = 0x38;

}  // namespace

const CardCodeText* FindVirtualCardCode(unsigned char value) {
  for (const CardCodeText& code : kCardCodes) {
    if (code.value == value) return &code;
  }
  return nullptr;
}

// Just the first 12 characters are compared, case included, so a longer name with the same start
// gets the same kind. Any other name, even an empty one, counts as a PIN call.
unsigned CounterKindForCall(const std::string& call) {
  if (call.compare(0, 12, "FAUnlockPass") == 0) return kUnblockKind;
  if (call.compare(0, 12, "FAreloadPass") == 0) return kReloadKind;
  return kPinKind;
}

std::string VirtualCardMessage(const std::string& call, unsigned char value, int tries) {
  const CardCodeText* code = FindVirtualCardCode(value);
  if (code == nullptr) return "the virtual card's own code";
  unsigned kind = CounterKindForCall(call);
  const char* what = kind == kUnblockKind  ? "unblock code"
                     : kind == kReloadKind ? "reload code"
                                           : "PIN";
  std::string text = code->meaning;
  std::string next = code->next;
  // The row's text is replaced here because it cannot say which code was wrong. For FAUnlockPass
  // with tries 1 the result is "wrong unblock code: 1 try left: the next wrong try blocks the
  // unblock code"; with -1 it is just "wrong unblock code".
  if (value == VELKOR_SIM_WRONG_PASSPHRASE) {
    text = std::string("wrong ") + what;
    if (tries >= 0) {
      text += ": " + std::to_string(tries) + (tries == 1 ? " try" : " tries") + " left";
    }
    next = tries == 1 ? std::string("the next wrong try blocks the ") + what : "";
  } else if (value == VELKOR_SIM_BLOCKED && kind != kPinKind) {
    // A blocked PIN keeps the table's row. The other two codes need their own next step, since
    // each is sent to the command that belongs to the other.
    text = std::string(what) + " blocked after three wrong tries";
    next = kind == kUnblockKind ? "reload the PIN with `velkor pin-reload`"
                                : "unblock the PIN with `velkor pin-unblock`";
  }
  if (!next.empty()) text += ": " + next;
  return text;
}

}  // namespace velkor_tool
