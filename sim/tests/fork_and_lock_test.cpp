// The card module beside other threads and other processes: children forked
// while a thread is inside the card, and a card whose lock another holder
// keeps.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "sim/sim_status.h"
#include "sim/tests/sim_fixture.h"
#include "tests/support/fork_safety.h"

namespace simtest {
namespace {

using u32 = std::uint32_t;
constexpr u32 kOk = '1';

#if !defined(_WIN32)
// Waits up to 10 s for a child; one still there then is killed. True when
// it exited with status 0.
bool ChildSucceeded(pid_t child, bool& hung) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) {
      hung = false;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  hung = true;
  return false;
}

// Forks while another thread works on the card without pause, and has each
// child use the card; counts the children that hung and that failed.
template <typename Work, typename Child>
void ForkBeside(Work work, Child child, int rounds, int& hung, int& failed) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) work();
  });
  hung = failed = 0;
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = fork();
    if (pid == 0) _exit(child() ? 0 : 1);
    ASSERT_GT(pid, 0);
    bool childHung = false;
    if (!ChildSucceeded(pid, childHung)) ++(childHung ? hung : failed);
  }
  stop = true;
  busy.join();
}

class VirtualCardFork : public VirtualCardTest {};

// Through the library: a thread reads port 40 in a loop; every child reads
// the card's ID and closes the port.
TEST_F(VirtualCardFork, ChildrenForkedWhileAThreadIsInsideTheCard) {
  VELKOR_SKIP_FORK_BESIDE_THREADS_IF_UNSAFE();
  Open(40);
  Issue(40);
  int hung = 0, failed = 0;
  ForkBeside(
      [&] {
        std::uint8_t id[16];
        api.ReadID(id, 40);
      },
      [&] {
        std::uint8_t id[16] = {};
        return api.ReadID(id, 40) == VK_OK && Bytes(id, id + 16) == values.id &&
               api.CloseCom(40) == VK_CLOSED;
      },
      50, hung, failed);
  EXPECT_EQ(hung, 0) << "children that hung in the card";
  EXPECT_EQ(failed, 0);
}
#endif

class CardModuleFork : public CardModuleTest {
 protected:
  u32 ReadFirstRecord() {
    std::uint8_t record[20];
    return card.readrec(2, 1, sizeof record, record, kDevice);
  }
};

#if !defined(_WIN32)
// At the driver interface, for every card module (run against the token
// bridge too): the child's device either goes on (the virtual card's) or is
// closed in the child (a token's sessions are the parent's); opened again
// there, it works.
TEST_F(CardModuleFork, ChildrenForkedWhileAThreadIsInsideTheModule) {
  VELKOR_SKIP_FORK_BESIDE_THREADS_IF_UNSAFE();
  Bytes attributes = Hex("2E 03 14 F3 F3 FF FF");
  Bytes createRecord(15, 0);
  std::memcpy(createRecord.data(), attributes.data(), attributes.size());
  ASSERT_EQ(card.createfile(2, 7, createRecord.data(), kDevice), kOk);
  Bytes entry(20, 0);
  entry[2] = 7;
  ASSERT_EQ(card.appendrec(2, 20, entry.data(), kDevice), kOk);
  int hung = 0, failed = 0;
  ForkBeside([&] { ReadFirstRecord(); },
             [&] {
               u32 first = ReadFirstRecord();
               if (first != kOk && first != sim::kDeviceNotOpen) return false;
               card.closecom(kDevice);
               std::uint32_t mode = 2;
               return card.InitCommA(kDevice, &mode) == kOk && ReadFirstRecord() == kOk &&
                      card.closecom(kDevice) == sim::kCloseOk;
             },
             30, hung, failed);
  EXPECT_EQ(hung, 0) << "children that hung in the card module";
  EXPECT_EQ(failed, 0);
}
#endif

// The virtual card's image lock, held by another holder (another process
// would hold it the same way): the operation waits a bounded time, answers
// "busy" and leaves the card as it was; once the lock is free it works.
class CardImageLock : public CardModuleTest {};

TEST_F(CardImageLock, CardLockedElsewhereAnswersBusyInBoundedTime) {
  Bytes attributes = Hex("2E 03 14 F3 F3 FF FF");
  Bytes createRecord(15, 0);
  std::memcpy(createRecord.data(), attributes.data(), attributes.size());
  const std::string lockPath = ImagePath("softcert", kDevice) + ".lock";
#if defined(_WIN32)
  HANDLE other = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED start{};
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &start));
#else
  // flock locks belong to the open file: this descriptor excludes the
  // card's own as another process's would.
  int other = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
#endif
  const auto before = std::filesystem::file_size(ImagePath("softcert", kDevice));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(card.createfile(2, 7, createRecord.data(), kDevice), u32{sim::kBusy});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the wait for the lock is not bounded";
  EXPECT_EQ(std::filesystem::file_size(ImagePath("softcert", kDevice)), before);
#if defined(_WIN32)
  UnlockFileEx(other, 0, 1, 0, &start);
  CloseHandle(other);
#else
  close(other);
#endif
  EXPECT_EQ(card.createfile(2, 7, createRecord.data(), kDevice), kOk);
}

}  // namespace
}  // namespace simtest
