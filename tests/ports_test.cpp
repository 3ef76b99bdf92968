// Driver modules, the port table and the library's lifecycle.
#include <cstddef>
#include <cstdio>

#include "tests/support/velkor_test.h"

namespace testing_support {
namespace {

using namespace recording::slot;

// Exercises the path from opening a port to unloading the library. InitComPort takes the tens
// digit of the port as the module's row and the ones digit as its device byte, loads the module or
// reuses it, calls InitCommA and registers the port. Later exports look the port up in that table,
// and CloseCom calls closecom and frees the entry. The tests watch this through result bytes, the
// module table from GetDllList and the calls the drivers record.
class Ports : public VelkorTest {};

TEST_F(Ports, EveryExportResolvesByName) {
// The cast gives function pointers of different types one common type to compare with null, and
// #name puts the export's name in the failure message.
#define VELKOR4_CHECK(name) EXPECT_NE(reinterpret_cast<void*>(api.name), nullptr) << #name;
  VELKOR4_EXPORTS(VELKOR4_CHECK)
#undef VELKOR4_CHECK
}

TEST_F(Ports, OpenWritesDeviceByteAndHandsInitCommAValueTwo) {
  RecordingDriver& driver = Driver(35);
  ASSERT_EQ(api.InitComPort(35, 0xDEADBEEF), VK_OK);
  auto calls = driver.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, InitCommA);
  EXPECT_EQ(calls[0].device, 5u);   // first argument: the device byte
  EXPECT_EQ(calls[0].args[0], 2u);  // second: a pointer to the value 2
  // The port is registered: later calls reach the driver with its device byte.
  EXPECT_EQ(api.ICExternAuth(35), VK_OK);
  EXPECT_EQ(driver.Calls(ICExternalAuthenticion).at(0).device, 5u);
}

// A driver failure passes through as the result byte. The two later calls prove that no entry
// remained, and they report a port that is not open with different codes.
TEST_F(Ports, InitCommAFailureIsReturnedAndNothingRegistered) {
  Driver(12).Answer(InitCommA, 'x');
  EXPECT_EQ(api.InitComPort(12, 0), 'x');
  EXPECT_EQ(api.ICExternAuth(12), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.CloseCom(12), VK_CLOSE_NOT_OPEN);
}

TEST_F(Ports, PortsAbove99LoadNothing) {
  const VK_MODULE_SLOT* table = api.GetDllList();
  EXPECT_EQ(api.InitComPort(100, 0), VK_OPEN_FAILED);
  EXPECT_EQ(api.InitComPort(255, 0), VK_OPEN_FAILED);
  EXPECT_EQ(api.InitComPort(0x100 + 45, 0), VK_OK);  // only the low 8 bits count: port 45
  // Finding port 45's module in slot 0, with slot 1 empty, proves that the two refused ports used
  // up no slot.
  EXPECT_STREQ(table[0].name, "softcert.dll");
  EXPECT_EQ(table[1].handle, nullptr);
}

TEST_F(Ports, UnloadableModuleGivesByteOneAndIsTriedAgain) {
  ASSERT_EQ(std::rename("ext08.dll", "ext08.dll.hidden"), 0);
  // These checks are EXPECT, not ASSERT: a failure must not skip the rename below, which puts the
  // module back for other tests.
  EXPECT_EQ(api.InitComPort(85, 0), VK_OPEN_FAILED);
  EXPECT_EQ(api.GetDllList()[0].handle, nullptr);
  EXPECT_EQ(api.GetDllList()[0].name[0], '\0');
  ASSERT_EQ(std::rename("ext08.dll.hidden", "ext08.dll"), 0);
  // Port 87 has the same row 8 as port 85, so it needs the module that just failed to load.
  // Landing in slot 0 shows that the failure left nothing behind.
  EXPECT_EQ(api.InitComPort(87, 0), VK_OK);
  EXPECT_STREQ(api.GetDllList()[0].name, "ext08.dll");
  EXPECT_EQ(api.GetDllList()[0].row, 8);
}

TEST_F(Ports, ModuleTableStartsEmpty) {
  const VK_MODULE_SLOT* table = api.GetDllList();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(table[i].name[0], '\0');
    EXPECT_EQ(table[i].handle, nullptr);
    // Row 0 is also a real row, that of ports 0 to 9, so a slot's use is told by its handle and
    // not by its row.
    EXPECT_EQ(table[i].row, 0);
  }
}

TEST_F(Ports, ModuleSlotsFillInFirstUseOrderAndModulesAreReused) {
  Driver(45);
  Driver(12);
  Driver(21);
  // Rows 4, 1 and 2 are opened in that order, so slots sorted by row would fail the checks below.
  ASSERT_EQ(api.InitComPort(45, 0), VK_OK);
  ASSERT_EQ(api.InitComPort(12, 0), VK_OK);
  ASSERT_EQ(api.InitComPort(21, 0), VK_OK);
  ASSERT_EQ(api.InitComPort(23, 0), VK_OK);
  const VK_MODULE_SLOT* table = api.GetDllList();
  EXPECT_STREQ(table[0].name, "softcert.dll");
  EXPECT_EQ(table[0].row, 4);
  EXPECT_STREQ(table[1].name, "rdrusb.dll");
  EXPECT_EQ(table[1].row, 1);
  EXPECT_STREQ(table[2].name, "tokena.dll");
  EXPECT_EQ(table[2].row, 2);
  EXPECT_EQ(table[3].handle, nullptr);  // port 23 reused tokena.dll
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(table[i].handle, nullptr);
    // Ports with different device bytes share one slot, so the device byte cannot be kept here; it
    // belongs to the port's own entry.
    EXPECT_EQ(table[i].entries[0], nullptr);  // the device slot stays 0
    EXPECT_NE(table[i].entries[1], nullptr);
    EXPECT_EQ(table[i].reserved[0] | table[i].reserved[1] | table[i].reserved[2], 0);
  }
  // Ports 21 and 23 share the entry addresses but keep their own device bytes.
  EXPECT_EQ(api.ICExternAuth(21), VK_OK);
  EXPECT_EQ(api.ICExternAuth(23), VK_OK);
  auto calls = Driver(21).Calls(ICExternalAuthenticion);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].device, 1u);
  EXPECT_EQ(calls[1].device, 3u);
}

TEST_F(Ports, ModuleTableHoldsTheResolvedEntryAddressesInSlotOrder) {
  RecordingDriver& driver = Driver(40);
  ASSERT_EQ(api.InitComPort(40, 0), VK_OK);
  // Opening the module again yields the copy already loaded, so its addresses can be compared with
  // the table. CloseModule below gives this extra reference back.
  void* module = OpenModule("softcert.dll");
  ASSERT_NE(module, nullptr);
  const VK_MODULE_SLOT& slot = api.GetDllList()[0];
  // These strings are looked up as symbol names, so their odd spellings must stay exact. The order
  // matters as well: name i belongs in entry i + 1, which puts createDF, at index 15, in entry 16.
  static const char* const kNames[] = {
      "InitCommA", "closecom", "initAC", "writeACdata", "readACdata", "resetICcard", "GetICCSN",
      "SetICAuthenticionKey", "ICExternalAuthenticion", "verifypassphrase", "setpassphrase",
      "changepin", "unlockphrase", "pinunblock", "Reloadpin", "createDF", "createfile",
      "selectDF", "selectfile", "erasedf", "updatebin", "readbin", "readbinwithoffset",
      "appendrec", "readrec", "writerec", "writePblicKey", "createkey", "writekey",
      "rsaPublicEncrypt", "rsaPrivateDecrypt", "rsaPrivateEncrypt", "rsaPublicDecrypt",
      "rsaPublicDecryptUsePKFile", "RsaGeneratekey", "UEAEncryptDecrypt", "GetChallenge",
      "getlsUseK", "WriteLogRec"};
  for (int i = 0; i < 39; ++i) {
    EXPECT_EQ(slot.entries[i + 1], ModuleAddress(module, kNames[i])) << kNames[i];
  }
  CloseModule(module);
  (void)driver;
}

TEST_F(Ports, MissingEntryPointLeavesSlotNullAndIsNeverCalled) {
  RecordingDriver& driver = Driver(91);
  ASSERT_EQ(api.InitComPort(91, 0), VK_OK);
  const VK_MODULE_SLOT& slot = api.GetDllList()[0];
  EXPECT_STREQ(slot.name, "ext09.dll");
  EXPECT_EQ(slot.entries[16], nullptr);  // createDF
  EXPECT_EQ(slot.entries[18], nullptr);  // selectDF
  // Entry 17, createfile, lies between the two null ones; its being set shows that a missing name
  // leaves a gap and does not shift later entries.
  EXPECT_NE(slot.entries[17], nullptr);
  driver.Reset();
  // The port is open, so the result differs from the one for a port that is not open.
  EXPECT_EQ(api.SelectICDF(0x3F00, 91), VK_NO_ENTRY_POINT);
  EXPECT_TRUE(driver.Calls().empty());
  EXPECT_EQ(api.ICExternAuth(91), VK_OK);  // the rest of the module works
}

TEST_F(Ports, CloseComResultBytes) {
  Open(12);
  EXPECT_EQ(api.CloseCom(12), VK_CLOSED);
  ASSERT_EQ(Driver(12).Calls(closecom).size(), 1u);
  EXPECT_EQ(Driver(12).Calls(closecom)[0].device, 2u);
  EXPECT_EQ(api.CloseCom(12), VK_CLOSE_NOT_OPEN);  // second close
  EXPECT_EQ(Driver(12).Calls(closecom).size(), 1u);

  // Port 13 uses the same module as port 12 but has its own device byte and its own entry.
  Open(13);
  Driver(13).Answer(closecom, 0x31);  // anything but 0 is a driver failure
  EXPECT_EQ(api.CloseCom(13), VK_CLOSE_DRIVER_FAILED);
  EXPECT_EQ(api.ICExternAuth(13), VK_PORT_NOT_OPEN);  // closed all the same
}

TEST_F(Ports, CloseComOfNeverOpenedPortCallsNothing) {
  RecordingDriver& driver = Driver(3);
  EXPECT_EQ(api.CloseCom(3), VK_CLOSE_NOT_OPEN);
  EXPECT_TRUE(driver.Calls().empty());
}

TEST_F(Ports, ClosedEntryIsTakenByTheNextOpen) {
  for (unsigned port : {10u, 11u, 12u}) Open(port);
  ASSERT_EQ(api.CloseCom(11), VK_CLOSED);
  Open(30);
  // Port 30 took entry 1; reopening 11 goes to entry 3, so all four are open.
  Open(11);
  for (unsigned port : {10u, 11u, 12u, 30u}) EXPECT_EQ(api.ICExternAuth(port), VK_OK) << port;
}

// Zero is a valid port number, so a port field of zero alone cannot mean that an entry is free.
// Port 1 stays open to show that closing port 0 touches no other entry.
TEST_F(Ports, PortZeroOpensIsFoundAndCloses) {
  Open(0);
  Open(1);
  EXPECT_EQ(api.ICExternAuth(0), VK_OK);
  EXPECT_EQ(Driver(0).Calls(ICExternalAuthenticion).at(0).device, 0u);
  EXPECT_EQ(api.CloseCom(0), VK_CLOSED);
  EXPECT_EQ(api.ICExternAuth(0), VK_PORT_NOT_OPEN);
  EXPECT_EQ(api.ICExternAuth(1), VK_OK);
}

TEST_F(Ports, ReopeningAnOpenPortReplacesItsContextInPlace) {
  Open(22);
  ASSERT_EQ(api.InitComPort(22, 0), VK_OK);  // opens the device again
  auto calls = Driver(22).Calls();
  // Open leaves the recording empty, so the single call here comes from the second InitComPort.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, InitCommA);  // no closecom for the old context
  EXPECT_EQ(api.CloseCom(22), VK_CLOSED);
  EXPECT_EQ(api.CloseCom(22), VK_CLOSE_NOT_OPEN);  // one entry held it
}

TEST_F(Ports, ReopeningWithAFreeEntryInFrontShadowsTheOldEntry) {
  Open(10);
  Open(22);  // entry 1
  ASSERT_EQ(api.CloseCom(10), VK_CLOSED);  // entry 0 is free
  // The search stops at the first entry that is free or already holds the port. Here the free
  // entry 0 comes before entry 1, so port 22 is held twice and needs two closes.
  ASSERT_EQ(api.InitComPort(22, 0), VK_OK);  // takes entry 0
  EXPECT_EQ(api.CloseCom(22), VK_CLOSED);  // closes entry 0
  EXPECT_EQ(api.ICExternAuth(22), VK_OK);  // entry 1 is found again
  EXPECT_EQ(api.CloseCom(22), VK_CLOSED);
  EXPECT_EQ(api.CloseCom(22), VK_CLOSE_NOT_OPEN);
}

TEST_F(Ports, FullPortTableRefusesAndClosesTheNewDevice) {
  // Ports 40 to 59 fill the table's 20 entries.
  for (unsigned port = 40; port < 60; ++port) Open(port);
  RecordingDriver& driver = Driver(60);
  EXPECT_EQ(api.InitComPort(60, 0), VK_OPEN_FAILED);
  auto calls = driver.Calls();
  // The device is opened before the table is found to be full, so closecom has to undo that
  // InitCommA.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot, InitCommA);
  EXPECT_EQ(calls[1].slot, closecom);
  EXPECT_EQ(api.ICExternAuth(60), VK_PORT_NOT_OPEN);
  // An already open port may still be reopened in its own entry.
  EXPECT_EQ(api.InitComPort(45, 0), VK_OK);
}

TEST_F(Ports, GetAllComStatusChangesNothing) {
  Open(5);
  api.GetAllComStatus(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_TRUE(Driver(5).Calls().empty());
  EXPECT_EQ(api.ICExternAuth(5), VK_OK);
}

TEST_F(Ports, DetachUnloadsEveryModuleButClosesNoPort) {
  ASSERT_EQ(api.InitComPort(31, 0), VK_OK);  // the test holds no handle on tokenb.dll
  ASSERT_TRUE(IsModuleLoaded("tokenb.dll"));
  // The library held the only reference to tokenb.dll, so the module can be seen to go away. A
  // call to Driver(31) would have kept it loaded.
  UnloadLibrary();
  EXPECT_FALSE(IsModuleLoaded("tokenb.dll"));
  LoadLibrary();
  EXPECT_EQ(api.GetDllList()[0].handle, nullptr);
  EXPECT_EQ(api.ICExternAuth(31), VK_PORT_NOT_OPEN);
}

TEST_F(Ports, DetachDoesNotCallCloseCom) {
  // Taken before the unload on purpose: the test's own handle keeps the module, and with it the
  // recorded calls, readable after the library is gone.
  RecordingDriver& driver = Driver(32);
  ASSERT_EQ(api.InitComPort(32, 0), VK_OK);
  UnloadLibrary();
  auto calls = driver.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, InitCommA);
}

#if defined(_WIN32) && !defined(_WIN64)
// The offsets hold only with 4-byte pointers: 52 for the name, 4 for the handle, 1 for the row, 3
// reserved and 40 entries of 4 bytes make 220.
TEST_F(Ports, ModuleTableLayoutIsFixedTo220ByteSlots) {
  Driver(45);
  ASSERT_EQ(api.InitComPort(45, 0), VK_OK);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(api.GetDllList());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw)), "softcert.dll");
  // The name takes bytes 0 to 11 and its terminator byte 12, which the string comparison has
  // covered, so the padding check starts at 13.
  for (int i = 13; i < 52; ++i) EXPECT_EQ(raw[i], 0) << i;  // name is NUL-padded to 52
  void* module = OpenModule("softcert.dll");
  EXPECT_EQ(*reinterpret_cast<void* const*>(raw + 52), module);
  CloseModule(module);
  EXPECT_EQ(raw[56], 4);
  EXPECT_EQ(raw[57] | raw[58] | raw[59], 0);
  EXPECT_EQ(*reinterpret_cast<const unsigned*>(raw + 60), 0u);       // device slot
  EXPECT_NE(*reinterpret_cast<const unsigned*>(raw + 64), 0u);       // InitCommA
  EXPECT_EQ(raw[220], 0);  // slot 1 is free
  EXPECT_EQ(sizeof(VK_MODULE_SLOT), 220u);
}
#endif

}  // namespace
}  // namespace testing_support
