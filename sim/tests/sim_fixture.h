// Fixtures of the virtual card's tests. Each test gets a fresh card folder
// (VELKOR_SIM_DIR), so every card starts blank.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/velkor4.h"
#include "ports/driver_entry_table.h"
#include "tests/support/exports.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// The exports of VELKOR4, resolved by name.
struct Api {
#define SIM_API_FIELD(name) decltype(&::name) name = nullptr;
  VELKOR4_EXPORTS(SIM_API_FIELD)
#undef SIM_API_FIELD
};

// Values of one issued card.
struct IssueValues {
  Bytes id = Bytes(16, 0);
  Bytes uk = Bytes(16, 0);
  Bytes pin = {'1', '3', '5', '7', '9', '2'};
  Bytes key1 = Bytes(16, 0);
  Bytes key2 = Bytes(16, 0);
  std::uint8_t logCount = 10;
};
IssueValues StandardValues();

// A fresh card folder and the transport passphrases that the token layout
// needs; helpers shared by both fixtures.
class CardFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The image file of a card, as the module names it.
  std::string ImagePath(const std::string& module, unsigned device) const;
  std::string folder_;
};

// VELKOR4 loaded from the test folder, with the virtual card beside it.
class VirtualCardTest : public CardFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void LoadVelkor();
  void UnloadVelkor();
  void Open(unsigned port);
  // InitICcard and WriteICcard with the standard values.
  void Issue(unsigned port);
  void VerifyPin(unsigned port, const Bytes& pin);

  Api api;
  IssueValues values = StandardValues();

 private:
  void* library_ = nullptr;
  std::vector<unsigned> openPorts_;
};

// The virtual card module itself, loaded as a driver is.
class CardModuleTest : public CardFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  velkor::DriverEntryTable card{};
  static constexpr std::uint32_t kDevice = 3;

 private:
  void* module_ = nullptr;
};

Bytes Hex(const std::string& hex);
std::string ToHex(const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// Runs this test program again as a child with the given arguments; returns
// its exit code (-1 if it could not be started).
int RunSelf(const std::vector<std::string>& arguments);
// The entry of the child mode: reads the ID of port's card into a file.
int ReadCardIdChild(unsigned port, const std::string& outputPath);

}  // namespace simtest
