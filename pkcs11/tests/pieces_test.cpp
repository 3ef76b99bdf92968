// Pieces of the module tested on their own: how a result byte is read,
// which depends on whether the driver is the virtual card, and the PIN
// flags from a card's counter or from the last login.
#include <gtest/gtest.h>

#include "include/velkor4.h"
#include "pkcs11/card_status.h"
#include "pkcs11/module_state.h"

namespace {

using p11::CardCall;

TEST(CardStatus, DriverBytesAreReadOnlyForTheVirtualCard) {
  struct Case {
    unsigned char result;
    CardCall call;
    CK_RV virtual_card;
    CK_RV other_driver;
  };
  const Case cases[] = {
      {VK_OK, CardCall::kSign, CKR_OK, CKR_OK},
      {VK_PORT_NOT_OPEN, CardCall::kSign, CKR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
      {VK_PIN_RESERVED, CardCall::kChangePin, CKR_PIN_INVALID, CKR_PIN_INVALID},
      {VK_NO_ENTRY_POINT, CardCall::kVerifyPin, CKR_DEVICE_ERROR, CKR_DEVICE_ERROR},
      {VK_NO_MEMORY, CardCall::kSign, CKR_HOST_MEMORY, CKR_HOST_MEMORY},
      {'W', CardCall::kVerifyPin, CKR_PIN_INCORRECT, CKR_DEVICE_ERROR},
      {'W', CardCall::kSign, CKR_DEVICE_ERROR, CKR_DEVICE_ERROR},
      {'B', CardCall::kVerifyPin, CKR_PIN_LOCKED, CKR_DEVICE_ERROR},
      {'B', CardCall::kChangePin, CKR_PIN_LOCKED, CKR_DEVICE_ERROR},
      {'V', CardCall::kSign, CKR_USER_NOT_LOGGED_IN, CKR_DEVICE_ERROR},
      {'U', CardCall::kSign, CKR_DEVICE_REMOVED, CKR_DEVICE_ERROR},
      {'Y', CardCall::kVerifyPin, CKR_USER_PIN_NOT_INITIALIZED, CKR_DEVICE_ERROR},
      {'O', CardCall::kSign, CKR_DATA_INVALID, CKR_DEVICE_ERROR},
      {0x90, CardCall::kVerifyPin, CKR_DEVICE_ERROR, CKR_DEVICE_ERROR},
      {0x63, CardCall::kOpen, CKR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.result});
    EXPECT_EQ(p11::card_result_to_rv(c.result, c.call, true), c.virtual_card);
    EXPECT_EQ(p11::card_result_to_rv(c.result, c.call, false), c.other_driver);
  }
}

unsigned tries_value = 0;
unsigned asked_kind = 0, asked_device = 0;
#if defined(_WIN32)
unsigned __stdcall fake_tries(unsigned kind, unsigned device) {
#else
unsigned fake_tries(unsigned kind, unsigned device) {
#endif
  asked_kind = kind;
  asked_device = device;
  return tries_value;
}

TEST(PinFlags, FromTheCardsCounterOrTheLastLogin) {
  const CK_FLAGS low = CKF_USER_PIN_COUNT_LOW, final_try = CKF_USER_PIN_FINAL_TRY,
                 locked = CKF_USER_PIN_LOCKED;
  p11::Slot slot;
  slot.port = 43;
  slot.tries_left = fake_tries;
  struct Counter {
    unsigned tries;
    CK_FLAGS flags;
  };
  const Counter counters[] = {{3, 0}, {2, low}, {1, low | final_try}, {0, locked}};
  for (const Counter& c : counters) {
    tries_value = c.tries;
    slot.pin_history = p11::PinHistory::kLocked;  // the card's counter wins
    EXPECT_EQ(p11::pin_flags(slot), c.flags) << c.tries;
  }
  EXPECT_EQ(asked_kind, 0x3Au);  // the PIN's counter
  EXPECT_EQ(asked_device, 3u);   // of the port's device
  // A card that does not know: the last login's result.
  tries_value = 0xFF;
  slot.pin_history = p11::PinHistory::kWrong;
  EXPECT_EQ(p11::pin_flags(slot), low);
  slot.tries_left = nullptr;  // another driver
  const p11::PinHistory histories[] = {p11::PinHistory::kClean, p11::PinHistory::kWrong,
                                       p11::PinHistory::kLocked};
  const CK_FLAGS expected[] = {0, low, locked};
  for (int i = 0; i < 3; ++i) {
    slot.pin_history = histories[i];
    EXPECT_EQ(p11::pin_flags(slot), expected[i]);
  }
}

}  // namespace
