#include "sim/card_passphrases.h"

#include <cstring>
#include <string>

#include "sim/card_crypto.h"
#include "sim/card_store.h"

namespace sim {

namespace {

// Counts a try before its comparison: the lowered counter is on disk first.
Status CountTry(Card& card, std::uint8_t& triesLeft, const StoreCard& store) {
  --triesLeft;
  return store(card);
}

// The answer to a try already counted: a wrong one keeps the stored counter,
// a right one refills it (saved with the rest of the operation).
Outcome Answer(bool right, std::uint8_t& triesLeft) {
  if (!right) return {triesLeft == 0 ? kBlocked : kWrongPassphrase, false};
  triesLeft = kMaxTries;
  return {kOk, true};
}

std::string TransportPassphrase(std::uint32_t index) {
  const char* name = index == 0 ? kTransportPinVariable : kTransportPassphraseVariable;
  return EnvironmentValue(name);
}

}  // namespace

Outcome VerifyPassphrase(Card& card, Session& session, std::uint32_t index,
                         const std::uint8_t* passphrase, std::size_t length,
                         const StoreCard& store) {
  if (length != 0 && passphrase == nullptr) return {kNullArgument, false};
  if (index > 0xFF) return {kNoSuchKey, false};
  session.verified.reset(index);
  if (CardKey* key = FindKey(card, kPassphraseKind, static_cast<std::uint8_t>(index))) {
    if (key->triesLeft == 0) return {kBlocked, false};
    Status counted = CountTry(card, key->triesLeft, store);
    if (counted != kOk) return {counted, false};
    Outcome answer = Answer(PassphraseMatches(key->material, passphrase, length), key->triesLeft);
    if (answer.status == kOk) session.verified.set(index);
    return answer;
  }
  if (index > 1) return {kNoSuchKey, false};
  std::string transport = TransportPassphrase(index);
  if (transport.empty()) return {kNoSuchKey, false};
  std::uint8_t& triesLeft = card.transportTries[index];
  if (triesLeft == 0) return {kBlocked, false};
  Status counted = CountTry(card, triesLeft, store);
  if (counted != kOk) return {counted, false};
  bool same =
      transport.size() == length &&
      SameBytes(reinterpret_cast<const std::uint8_t*>(transport.data()), passphrase, length);
  Outcome answer = Answer(same, card.transportTries[index]);
  if (answer.status == kOk) session.verified.set(index);
  return answer;
}

Status SetPassphrase(Card& card, std::uint8_t index, const std::uint8_t* passphrase,
                     std::size_t length) {
  if (length != 0 && passphrase == nullptr) return kNullArgument;
  CardKey key;
  key.kind = kPassphraseKind;
  key.number = index;
  key.header = {kPassphraseKind, 0, 0, 0, 0};
  if (const CardKey* existing = FindKey(card, kPassphraseKind, index))
    key.header = existing->header;
  Status status = StorePassphrase(passphrase, length, key.material);
  if (status != kOk) return status;
  return StoreKey(card, key);
}

Outcome ChangePassphrase(Card& card, Session& session, std::uint32_t index,
                         const std::uint8_t* current, std::size_t currentLength,
                         const std::uint8_t* next, std::size_t nextLength, const StoreCard& store) {
  if (next == nullptr) return {kNullArgument, false};
  if (nextLength == 0 || nextLength > kMaxKeyMaterial) return {kOutOfRange, false};
  Outcome verified = VerifyPassphrase(card, session, index, current, currentLength, store);
  if (verified.status != kOk) return verified;
  Status status = SetPassphrase(card, static_cast<std::uint8_t>(index), next, nextLength);
  if (status != kOk) return {status, verified.changed};
  session.verified.set(index);
  return {kOk, true};
}

Outcome ResetPin(Card& card, Session& session, std::uint8_t codeKind, const std::uint8_t* code,
                 const std::uint8_t* newPin, std::size_t length, const StoreCard& store) {
  if (code == nullptr || newPin == nullptr) return {kNullArgument, false};
  CardKey* authority = FindKey(card, codeKind, 0);
  if (authority == nullptr) return {kNoSuchKey, false};
  if (authority->triesLeft == 0) return {kBlocked, false};
  if (length == 0 || length > authority->material.size()) return {kOutOfRange, false};
  Status counted = CountTry(card, authority->triesLeft, store);
  if (counted != kOk) return {counted, false};
  Outcome answer =
      Answer(SameBytes(authority->material.data(), code, length), authority->triesLeft);
  if (answer.status != kOk) return answer;
  Status status = SetPassphrase(card, 0, newPin, length);
  if (status != kOk) return {status, true};
  // A new PIN must be presented afresh.
  session.verified.reset(0);
  return {kOk, true};
}

}  // namespace sim
