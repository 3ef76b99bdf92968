// The virtual card's back end: its cards are image files (card_store.h), its
// keys are software keys (card_crypto.h) and its passphrases are its own.
#include "sim/card_back_end.h"
#include "sim/card_crypto.h"

namespace sim {

// The unnamed first parameter is ignored by every function in this back end. No device stands
// behind an image card, so opening always succeeds and closing has nothing to release.
Status OpenDevice(unsigned) { return kOk; }
void CloseDevice(unsigned) {}
// True because OpenDevice acquires no handle that a forked child would have to reopen.
bool DevicesSurviveFork() { return true; }

// Success leaves the private half in key itself, with hasPrivate and hasCrt set;
// PrivateCardOperation computes from the key it is handed.
Status GenerateCardKey(unsigned, RsaKey& key) { return GenerateRsaKey(key); }

Status PrivateCardOperation(unsigned, const RsaKey& key, const std::uint8_t in[kRsaBytes],
                            std::uint8_t out[kRsaBytes]) {
  return RsaPrivate(key, in, out);
}

Outcome CheckPassphrase(unsigned, Card& card, Session& session, std::uint32_t index,
                        const std::uint8_t* passphrase, std::size_t length,
                        const StoreCard& store) {
  return VerifyPassphrase(card, session, index, passphrase, length, store);
}

Outcome ChangeCardPassphrase(unsigned, Card& card, Session& session, std::uint32_t index,
                             const std::uint8_t* current, std::size_t currentLength,
                             const std::uint8_t* next, std::size_t nextLength,
                             const StoreCard& store) {
  return ChangePassphrase(card, session, index, current, currentLength, next, nextLength, store);
}

Outcome ResetCardPin(unsigned, Card& card, Session& session, std::uint8_t codeKind,
                     const std::uint8_t* code, const std::uint8_t* newPin, std::size_t length,
                     const StoreCard& store) {
  return ResetPin(card, session, codeKind, code, newPin, length, store);
}

// Reads neither the passphrase nor the card and never calls the store, so kOk here doesn't show
// that a passphrase is right; CheckPassphrase passes it to VerifyPassphrase.
Status AcceptPassphrase(unsigned, Card&, std::uint8_t, const std::uint8_t*, std::size_t,
                        const StoreCard&) {
  return kOk;
}

// The caller's own count stands, as no device keeps another: counted 3 returns 3.
std::uint32_t CardTriesLeft(unsigned, std::uint8_t, std::uint32_t counted) { return counted; }

}  // namespace sim
