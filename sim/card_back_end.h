// What a card module does its own way around the shared card model: where
// its cards are kept (the store: LockCard/UnlockCard in card_lock.h,
// LoadCard/SaveCard in card_store.h) and the calls below, which open and
// close a device, do the RSA private operations and check the PIN (the key
// back end). The virtual card keeps each card in an image file with software
// keys (image_back_end.cpp); the token bridge (bridge/) keeps the card's
// state in a PKCS#11 token and hands its keys and PIN to the token. Each
// module links exactly one definition of each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/card_model.h"
#include "sim/card_passphrases.h"
#include "sim/card_session.h"

namespace sim {

// InitCommA, before the card is loaded, and closecom.
Status OpenDevice(unsigned device);
void CloseDevice(unsigned device);
// Whether the child of a fork goes on with the parent's open devices. The
// virtual card's do; a token's sessions are its parent's alone, so a child
// opens its devices anew.
bool DevicesSurviveFork();

// A new 1024-bit pair with exponent 65537 for key slot key.index.
Status GenerateCardKey(unsigned device, RsaKey& key);
// out = in ^ d mod n with the private part of the key; in is below the modulus.
Status PrivateCardOperation(unsigned device, const RsaKey& key, const std::uint8_t in[kRsaBytes],
                            std::uint8_t out[kRsaBytes]);

// The passphrase checks of card_passphrases.h, with the device they are for.
Outcome CheckPassphrase(unsigned device, Card& card, Session& session, std::uint32_t index,
                        const std::uint8_t* passphrase, std::size_t length, const StoreCard& store);
Outcome ChangeCardPassphrase(unsigned device, Card& card, Session& session, std::uint32_t index,
                             const std::uint8_t* current, std::size_t currentLength,
                             const std::uint8_t* next, std::size_t nextLength,
                             const StoreCard& store);
Outcome ResetCardPin(unsigned device, Card& card, Session& session, std::uint8_t codeKind,
                     const std::uint8_t* code, const std::uint8_t* newPin, std::size_t length,
                     const StoreCard& store);
// Whether passphrase index may take this value before createkey or writekey
// stores it (kOk, or the refusal).
Status AcceptPassphrase(unsigned device, Card& card, std::uint8_t index,
                        const std::uint8_t* passphrase, std::size_t length, const StoreCard& store);
// Tries left of key (kind, 0) given the card's own counter.
std::uint32_t CardTriesLeft(unsigned device, std::uint8_t kind, std::uint32_t counted);

}  // namespace sim
