// The bridge's key back end: RSA key pairs made and used on the token (the
// private key sensitive and never extractable), and the card's PIN as the
// token's user PIN. The card keeps its own counter of three beside the
// token's (a token that never locks still blocks the card after three wrong
// tries; a token that reports fewer tries or a locked PIN lowers it), and
// every try is counted on the card before the token sees it.
#include <algorithm>
#include <cstring>

#include "bridge/bridge_config.h"
#include "bridge/token.h"
#include "bridge/token_objects.h"
#include "bridge/token_report.h"
#include "bridge/token_store.h"
#include "sim/card_back_end.h"
#include "sim/card_crypto.h"

namespace sim {

namespace {

using bridge::TokenDevice;

constexpr CK_ULONG kModulusBits = kRsaBytes * 8;

bool LoggedIn(const TokenDevice& token) {
  CK_SESSION_INFO info{};
  if (token.functions->C_GetSessionInfo(token.session, &info) != CKR_OK) return false;
  return info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RO_USER_FUNCTIONS;
}

// The token's own view of its user PIN lowers the card's counter.
void FollowTokenCounter(const TokenDevice& token, std::uint8_t& triesLeft) {
  CK_FLAGS flags = bridge::TokenFlags(token);
  std::uint8_t most = kMaxTries;
  if (flags & CKF_USER_PIN_LOCKED)
    most = 0;
  else if (flags & CKF_USER_PIN_FINAL_TRY)
    most = 1;
  else if (flags & CKF_USER_PIN_COUNT_LOW)
    most = kMaxTries - 1;
  if (triesLeft > most) triesLeft = most;
}

enum class Try { kRight, kWrong, kLocked, kRange, kFailed };

Try Classify(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
      return Try::kRight;
    case CKR_PIN_INCORRECT:
      return Try::kWrong;
    case CKR_PIN_LOCKED:
      return Try::kLocked;
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_INVALID:
      return Try::kRange;
    default:
      return Try::kFailed;
  }
}

bool AnyoneLoggedIn(const TokenDevice& token) {
  CK_SESSION_INFO info{};
  if (token.functions->C_GetSessionInfo(token.session, &info) != CKR_OK) return false;
  return info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RO_USER_FUNCTIONS ||
         info.state == CKS_RW_SO_FUNCTIONS;
}

// Presents a PIN to the token. A login of the bridge's own is ended first,
// so that the token checks the PIN afresh. One that the application holds
// (login state is the whole process's) is left alone: the user's PIN is
// then checked by setting it to itself, which a logged-in session may do.
Try Login(const TokenDevice& token, CK_USER_TYPE user, const std::uint8_t* pin,
          std::size_t length) {
  CK_FUNCTION_LIST_PTR f = token.functions;
  auto* value = const_cast<CK_UTF8CHAR*>(pin);
  auto size = static_cast<CK_ULONG>(length);
  if (AnyoneLoggedIn(token)) {
    if (bridge::BridgeHoldsLogin(token)) {
      f->C_Logout(token.session);
      bridge::NoteBridgeLogin(token, false);
    } else if (user == CKU_USER && LoggedIn(token)) {
      CK_RV rv = f->C_SetPIN(token.session, value, size, value, size);
      if (Classify(rv) == Try::kFailed) bridge::ReportTokenCall("C_SetPIN", rv, "checking the PIN");
      return Classify(rv);
    }
  }
  CK_RV rv = f->C_Login(token.session, user, value, size);
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    // The application logged in meanwhile: that says nothing of this PIN.
    rv = user == CKU_USER ? f->C_SetPIN(token.session, value, size, value, size)
                          : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (Classify(rv) == Try::kFailed) bridge::ReportTokenCall("C_SetPIN", rv, "checking the PIN");
    return Classify(rv);
  }
  Try result = Classify(rv);
  if (rv == CKR_OK) bridge::NoteBridgeLogin(token, true);
  if (result == Try::kFailed) bridge::ReportTokenCall("C_Login", rv);
  return result;
}

// Ends the bridge's own login, if it holds one.
void Logout(const TokenDevice& token) {
  if (!bridge::BridgeHoldsLogin(token)) return;
  token.functions->C_Logout(token.session);
  bridge::NoteBridgeLogin(token, false);
}

// The answer to a try that the card has counted.
Outcome Answer(Try result, std::uint8_t& triesLeft) {
  switch (result) {
    case Try::kRight:
      triesLeft = kMaxTries;
      return {kOk, true};
    case Try::kWrong:
      return {triesLeft == 0 ? kBlocked : kWrongPassphrase, false};
    case Try::kLocked:
      triesLeft = 0;
      return {kBlocked, true};
    case Try::kRange:
      ++triesLeft;  // not a try: the token refused the value's form
      return {kOutOfRange, true};
    case Try::kFailed:
      break;
  }
  ++triesLeft;
  return {kCryptoFailure, true};
}

// Lowers and stores the card's counter before the token is asked.
Status CountTry(const TokenDevice& token, Card& card, std::uint8_t& triesLeft,
                const StoreCard& store) {
  FollowTokenCounter(token, triesLeft);
  if (triesLeft == 0) return kBlocked;
  --triesLeft;
  return store(card);
}

void PadLeft(const Bytes& value, std::uint8_t* out, std::size_t width) {
  std::size_t start = 0;
  while (start < value.size() && value[start] == 0) ++start;
  std::size_t length = value.size() - start;
  std::memset(out, 0, width - length);
  std::memcpy(out + width - length, value.data() + start, length);
}

bool HoldsModulus(const TokenDevice& token, CK_OBJECT_HANDLE object, const RsaKey& key) {
  Bytes modulus;
  if (!bridge::ReadAttribute(token, object, CKA_MODULUS, modulus) || modulus.size() > kRsaBytes) {
    return false;
  }
  std::uint8_t padded[kRsaBytes];
  PadLeft(modulus, padded, kRsaBytes);
  return std::memcmp(padded, key.modulus.data(), kRsaBytes) == 0;
}

// The private key found last per device, for the same key of the card
// (number and modulus): reading anything of a private object may cost the
// token a decryption, so it is not asked again. A handle that no longer
// names a key makes the search run again; each signature is checked with
// the card's public key, so a handle that names another key never yields
// a signature.
struct FoundKey {
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  std::uint8_t index = 0;
  std::array<std::uint8_t, kRsaBytes> modulus{};
};
FoundKey LastKey[bridge::kDevices];

CK_OBJECT_HANDLE FindPrivateKey(unsigned device, const TokenDevice& token, const RsaKey& key,
                                bool again) {
  FoundKey& last = LastKey[device];
  if (!again && last.object != CK_INVALID_HANDLE && last.index == key.index &&
      last.modulus == key.modulus) {
    return last.object;
  }
  last = FoundKey();
  for (CK_OBJECT_HANDLE object :
       bridge::FindObjects(token, CKO_PRIVATE_KEY, bridge::kKeyLabel, key.index)) {
    if (!HoldsModulus(token, object, key)) continue;
    last = {object, key.index, key.modulus};
    return object;
  }
  return CK_INVALID_HANDLE;
}

}  // namespace

Status OpenDevice(unsigned device) {
  if (device < bridge::kDevices) LastKey[device] = FoundKey();
  bridge::ForgetStore(device);
  return bridge::OpenToken(device);
}

void CloseDevice(unsigned device) {
  if (device < bridge::kDevices) LastKey[device] = FoundKey();
  bridge::ForgetStore(device);
  bridge::CloseToken(device);
}

bool DevicesSurviveFork() { return false; }

Status GenerateCardKey(unsigned device, RsaKey& key) {
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  if (!LoggedIn(*token)) return kNotVerified;  // the token makes private keys for its user only
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ULONG bits = kModulusBits;
  CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  CK_BYTE id = key.index;
  CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char*>(bridge::kKeyLabel),
                        std::strlen(bridge::kKeyLabel)};
  CK_ATTRIBUTE publicTemplate[] = {
      {CKA_TOKEN, &yes, sizeof(yes)},
      {CKA_PRIVATE, &no, sizeof(no)},
      {CKA_MODULUS_BITS, &bits, sizeof(bits)},
      {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)},
      {CKA_ID, &id, sizeof(id)},
      {CKA_VERIFY, &yes, sizeof(yes)},
      label,
      // Last: the uses the card never makes of the pair (kUnusedUses).
      {CKA_ENCRYPT, &no, sizeof(no)},
      {CKA_WRAP, &no, sizeof(no)},
  };
  CK_ATTRIBUTE privateTemplate[] = {
      {CKA_TOKEN, &yes, sizeof(yes)},
      {CKA_PRIVATE, &yes, sizeof(yes)},
      {CKA_SENSITIVE, &yes, sizeof(yes)},
      {CKA_EXTRACTABLE, &no, sizeof(no)},
      {CKA_SIGN, &yes, sizeof(yes)},
      {CKA_ID, &id, sizeof(id)},
      label,
      {CKA_DECRYPT, &no, sizeof(no)},
      {CKA_UNWRAP, &no, sizeof(no)},
  };
  constexpr CK_ULONG kUnusedUses = 2;
  CK_ULONG publicCount = sizeof(publicTemplate) / sizeof(CK_ATTRIBUTE);
  CK_ULONG privateCount = sizeof(privateTemplate) / sizeof(CK_ATTRIBUTE);
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  CK_RV rv = token->functions->C_GenerateKeyPair(token->session, &mechanism, publicTemplate,
                                                 publicCount, privateTemplate, privateCount,
                                                 &publicKey, &privateKey);
  // A token that sets its keys' uses itself (a TPM's key both signs and
  // decrypts) refuses the "no": the pair is made without it. The card
  // still only signs with it.
  if (rv == CKR_GENERAL_ERROR || rv == CKR_TEMPLATE_INCONSISTENT ||
      rv == CKR_ATTRIBUTE_VALUE_INVALID) {
    rv = token->functions->C_GenerateKeyPair(token->session, &mechanism, publicTemplate,
                                             publicCount - kUnusedUses, privateTemplate,
                                             privateCount - kUnusedUses, &publicKey, &privateKey);
  }
  if (rv == CKR_USER_NOT_LOGGED_IN) return kNotVerified;
  if (rv != CKR_OK) {
    bridge::ReportTokenCall("C_GenerateKeyPair", rv);
    return kCryptoFailure;
  }
  Bytes modulus, publicExponent;
  bool ok = bridge::ReadAttribute(*token, publicKey, CKA_MODULUS, modulus) &&
            bridge::ReadAttribute(*token, publicKey, CKA_PUBLIC_EXPONENT, publicExponent);
  std::size_t start = 0;
  while (start < publicExponent.size() && publicExponent[start] == 0) ++start;
  publicExponent.erase(publicExponent.begin(), publicExponent.begin() + start);
  ok = ok && modulus.size() <= kRsaBytes + 1 && !publicExponent.empty() &&
       publicExponent.size() <= kMaxExponentBytes;
  if (ok) {
    PadLeft(modulus, key.modulus.data(), kRsaBytes);
    ok = (key.modulus[0] & 0x80) != 0;
  }
  if (!ok) {
    token->functions->C_DestroyObject(token->session, privateKey);
    token->functions->C_DestroyObject(token->session, publicKey);
    return kCryptoFailure;
  }
  key.exponent = publicExponent;
  key.privateExponent.fill(0);  // the private part stays on the token
  key.hasPrivate = true;
  return kOk;
}

namespace {

// One raw private operation with the key object; the token's answer.
CK_RV SignRaw(const TokenDevice& token, CK_OBJECT_HANDLE privateKey,
              const std::uint8_t in[kRsaBytes], std::uint8_t* result, CK_ULONG& length) {
  // The card's raw private operation; the framing is done already.
  CK_MECHANISM mechanism = {CKM_RSA_X_509, nullptr, 0};
  CK_FUNCTION_LIST_PTR f = token.functions;
  CK_RV rv = f->C_SignInit(token.session, &mechanism, privateKey);
  if (rv != CKR_OK) return rv;
  return f->C_Sign(token.session, const_cast<std::uint8_t*>(in), kRsaBytes, result, &length);
}

}  // namespace

Status PrivateCardOperation(unsigned device, const RsaKey& key, const std::uint8_t in[kRsaBytes],
                            std::uint8_t out[kRsaBytes]) {
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  if (!LoggedIn(*token)) return kNotVerified;
  std::uint8_t result[kRsaBytes + 1];
  CK_ULONG length = sizeof(result);
  CK_RV rv = CKR_KEY_HANDLE_INVALID;
  for (int round = 0; round < 2; ++round) {
    CK_OBJECT_HANDLE privateKey = FindPrivateKey(device, *token, key, round > 0);
    if (privateKey == CK_INVALID_HANDLE) return kNoSuchKey;
    length = sizeof(result);
    rv = SignRaw(*token, privateKey, in, result, length);
    if (rv != CKR_KEY_HANDLE_INVALID && rv != CKR_OBJECT_HANDLE_INVALID) break;
  }
  if (rv == CKR_DATA_INVALID || rv == CKR_DATA_LEN_RANGE) return kOutOfRange;
  if (rv != CKR_OK) bridge::ReportTokenCall("C_Sign", rv);
  if (rv != CKR_OK || length > kRsaBytes) {
    LastKey[device] = FoundKey();
    return kCryptoFailure;
  }
  Bytes value(result, result + length);
  PadLeft(value, out, kRsaBytes);
  std::memset(result, 0, sizeof(result));
  // The result must open with the card's public key to what was signed.
  std::uint8_t opened[kRsaBytes];
  if (RsaPublic(key.modulus.data(), key.exponent, out, opened) != kOk ||
      std::memcmp(opened, in, kRsaBytes) != 0) {
    LastKey[device] = FoundKey();
    bridge::ReportFault("the token's signature does not open with the card's public key");
    return kCryptoFailure;
  }
  return kOk;
}

// Index 0 is the token's user PIN once the card has a PIN; other indexes,
// and the transport PIN of a card without one, are the card's own.
Outcome CheckPassphrase(unsigned device, Card& card, Session& session, std::uint32_t index,
                        const std::uint8_t* passphrase, std::size_t length,
                        const StoreCard& store) {
  CardKey* pin = index == 0 ? FindKey(card, kPassphraseKind, 0) : nullptr;
  const TokenDevice* token = bridge::Token(device);
  if (pin == nullptr || token == nullptr) {
    return VerifyPassphrase(card, session, index, passphrase, length, store);
  }
  if (length != 0 && passphrase == nullptr) return {kNullArgument, false};
  session.verified.reset(0);
  Status counted = CountTry(*token, card, pin->triesLeft, store);
  if (counted != kOk) return {counted, counted == kBlocked};
  Outcome answer = Answer(Login(*token, CKU_USER, passphrase, length), pin->triesLeft);
  if (answer.status == kOk) session.verified.set(0);
  return answer;
}

Outcome ChangeCardPassphrase(unsigned device, Card& card, Session& session, std::uint32_t index,
                             const std::uint8_t* current, std::size_t currentLength,
                             const std::uint8_t* next, std::size_t nextLength,
                             const StoreCard& store) {
  CardKey* pin = index == 0 ? FindKey(card, kPassphraseKind, 0) : nullptr;
  const TokenDevice* token = bridge::Token(device);
  if (pin == nullptr || token == nullptr) {
    return ChangePassphrase(card, session, index, current, currentLength, next, nextLength, store);
  }
  if (next == nullptr || (currentLength != 0 && current == nullptr)) {
    return {kNullArgument, false};
  }
  if (nextLength == 0 || nextLength > kMaxKeyMaterial) return {kOutOfRange, false};
  session.verified.reset(0);
  Status counted = CountTry(*token, card, pin->triesLeft, store);
  if (counted != kOk) return {counted, counted == kBlocked};
  CK_RV rv = token->functions->C_SetPIN(
      token->session, const_cast<CK_UTF8CHAR*>(current), static_cast<CK_ULONG>(currentLength),
      const_cast<CK_UTF8CHAR*>(next), static_cast<CK_ULONG>(nextLength));
  if (Classify(rv) == Try::kFailed) bridge::ReportTokenCall("C_SetPIN", rv);
  Outcome answer = Answer(Classify(rv), pin->triesLeft);
  // As on the virtual card, the new PIN counts as verified.
  if (answer.status == kOk && Login(*token, CKU_USER, next, nextLength) == Try::kRight) {
    session.verified.set(0);
  }
  return answer;
}

// The code is the token's security officer PIN; the card's code key keeps
// the counter. A right code gives the token's user PIN the new value.
Outcome ResetCardPin(unsigned device, Card& card, Session& session, std::uint8_t codeKind,
                     const std::uint8_t* code, const std::uint8_t* newPin, std::size_t length,
                     const StoreCard& store) {
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return {kDeviceNotOpen, false};
  if (code == nullptr || newPin == nullptr) return {kNullArgument, false};
  CardKey* authority = FindKey(card, codeKind, 0);
  if (authority == nullptr) return {kNoSuchKey, false};
  if (authority->triesLeft == 0) return {kBlocked, false};
  if (length == 0 || length > kMaxKeyMaterial) return {kOutOfRange, false};
  --authority->triesLeft;
  Status counted = store(card);
  if (counted != kOk) return {counted, false};
  Outcome answer = Answer(Login(*token, CKU_SO, code, length), authority->triesLeft);
  if (answer.status != kOk) return answer;
  CK_RV rv = token->functions->C_InitPIN(token->session, const_cast<CK_UTF8CHAR*>(newPin),
                                         static_cast<CK_ULONG>(length));
  Logout(*token);
  if (rv != CKR_OK) {
    bridge::ReportTokenCall("C_InitPIN", rv);
    return {(rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_INVALID) ? kOutOfRange : kCryptoFailure,
            true};
  }
  CardKey* pin = FindKey(card, kPassphraseKind, 0);
  if (pin == nullptr) {
    CardKey made;
    made.kind = kPassphraseKind;
    made.header = {kPassphraseKind, 0, 0, 0, 0};
    made.material.assign(kStoredPassphraseBytes, 0);
    Status status = StoreKey(card, made);
    if (status != kOk) return {status, true};
    pin = FindKey(card, kPassphraseKind, 0);
  }
  pin->triesLeft = kMaxTries;
  session.verified.reset(0);  // the new PIN must be presented afresh
  return {kOk, true};
}

// The card's PIN must be the token's user PIN: createkey and writekey of
// passphrase 0 present it to the token first (counted like any try).
Status AcceptPassphrase(unsigned device, Card& card, std::uint8_t index,
                        const std::uint8_t* passphrase, std::size_t length,
                        const StoreCard& store) {
  if (index != 0) return kOk;
  const TokenDevice* token = bridge::Token(device);
  if (token == nullptr) return kDeviceNotOpen;
  if (passphrase == nullptr) return kNullArgument;
  // A card without a PIN counts these tries on its transport PIN's counter.
  CardKey* pin = FindKey(card, kPassphraseKind, 0);
  std::uint8_t& triesLeft = pin != nullptr ? pin->triesLeft : card.transportTries[0];
  Status counted = CountTry(*token, card, triesLeft, store);
  if (counted != kOk) {
    if (counted == kBlocked) store(card);
    return counted;
  }
  // A right PIN leaves the token session logged in (key generation needs
  // that); signing still waits for the PIN to be verified on the card.
  Outcome answer = Answer(Login(*token, CKU_USER, passphrase, length), triesLeft);
  if (answer.changed) store(card);
  return answer.status;
}

std::uint32_t CardTriesLeft(unsigned device, std::uint8_t kind, std::uint32_t counted) {
  const TokenDevice* token = bridge::Token(device);
  if (kind != kPassphraseKind || token == nullptr || counted > kMaxTries) return counted;
  std::uint8_t tries = static_cast<std::uint8_t>(counted);
  FollowTokenCounter(*token, tries);
  return tries;
}

}  // namespace sim
