// Passphrases: verification with a retry counter, setting, and the PIN's
// unblock and reload. Passphrase index i is key i of kind 0x3A. A card
// without that key (a blank or erased card) accepts the transport
// passphrase of the index from the environment, if one is configured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sim/card_model.h"
#include "sim/card_session.h"

namespace sim {

constexpr const char* kTransportPinVariable = "VELKOR_SIM_TRANSPORT_PIN";                // index 0
constexpr const char* kTransportPassphraseVariable = "VELKOR_SIM_TRANSPORT_PASSPHRASE";  // index 1

// The result of a card operation, and whether the card image must be saved.
struct Outcome {
  Status status;
  bool changed;
};

// Saves the card as it stands. Every check of a passphrase or code lowers
// its retry counter and stores it through this before comparing, so that
// no answer is given for a try that the card has not counted (a process
// killed after the comparison cannot win a free try).
using StoreCard = std::function<Status(const Card&)>;

Outcome VerifyPassphrase(Card& card, Session& session, std::uint32_t index,
                         const std::uint8_t* passphrase, std::size_t length,
                         const StoreCard& store);
// Verifies the current passphrase, then stores the new one.
Outcome ChangePassphrase(Card& card, Session& session, std::uint32_t index,
                         const std::uint8_t* current, std::size_t currentLength,
                         const std::uint8_t* next, std::size_t nextLength, const StoreCard& store);
// Stores a passphrase as key (0x3A, index), keeping an existing header.
Status SetPassphrase(Card& card, std::uint8_t index, const std::uint8_t* passphrase,
                     std::size_t length);
// Checks the first length bytes of key (codeKind, 0) against the code and,
// if they match, gives the PIN the new value and a full retry counter.
Outcome ResetPin(Card& card, Session& session, std::uint8_t codeKind, const std::uint8_t* code,
                 const std::uint8_t* newPin, std::size_t length, const StoreCard& store);

}  // namespace sim
