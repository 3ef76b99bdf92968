// GetRandom and SetRandom: the pool file in the system directory, its fill
// bytes when it cannot be opened, short and long files, many threads, many
// processes, and things other than a regular file in the file's place.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/pool_mixer/pool_values.h"
#include "tests/support/velkor_test.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace testing_support {
namespace {

// The library's fill byte for a pool whose file cannot be opened.
constexpr std::uint8_t kFill = 0x5A;

class RandomPool : public VelkorTest {
 protected:
  void SetUp() override {
    directory_ = MakeTemporaryDirectory();
    ASSERT_FALSE(directory_.empty());
    SetEnvironment("VELKOR4_TEST_SYSTEM_DIRECTORY", directory_.c_str());
    VelkorTest::SetUp();
  }
  void TearDown() override {
    VelkorTest::TearDown();
    // A new pool file is written under a temporary name first: no other
    // file may be left behind.
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(entry.path().filename().string(), "tempR.txt") << "left in the pool's directory";
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    SetEnvironment("VELKOR4_TEST_SYSTEM_DIRECTORY", nullptr);
  }

  std::string PoolPath() const { return directory_ + PathSeparator() + "tempR.txt"; }

  void WritePoolFile(const Bytes& bytes) {
    std::FILE* file = std::fopen(PoolPath().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
  }
  bool PoolFileExists() const {
    std::FILE* file = std::fopen(PoolPath().c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
  }
  Bytes ReadPoolFile() const {
    Bytes bytes;
    std::FILE* file = std::fopen(PoolPath().c_str(), "rb");
    if (file == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
    return bytes;
  }
  Bytes Get() {
    Guarded<16> out;
    api.GetRandom(out.data());
    EXPECT_TRUE(out.GuardsIntact());
    return out.bytes();
  }
  void Set(const Bytes& value) {
    ASSERT_EQ(value.size(), 16u);
    api.SetRandom(value.data());
  }

  std::string directory_;
};

Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

const Bytes kValue = Hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
const Bytes kOther = Hex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");

TEST_F(RandomPool, MissingFileGivesFillBytesAndCreatesNothing) {
  EXPECT_EQ(Get(), Repeat(kFill, 16));
  EXPECT_FALSE(PoolFileExists());
}

TEST_F(RandomPool, FirstSetCreatesTheFileFromFillBytes) {
  Set(kValue);
  EXPECT_EQ(ReadPoolFile(), Xor(Repeat(kFill, 16), kValue));
  EXPECT_EQ(Get(), Xor(Repeat(kFill, 16), kValue));
}

TEST_F(RandomPool, SetMixesIntoTheStoredValue) {
  WritePoolFile(kOther);
  Set(kValue);
  EXPECT_EQ(ReadPoolFile(), Xor(kOther, kValue));
  EXPECT_EQ(Get(), Xor(kOther, kValue));
  EXPECT_EQ(ReadPoolFile(), Xor(kOther, kValue));  // GetRandom writes nothing
}

TEST_F(RandomPool, TwoEqualSetsCancel) {
  WritePoolFile(kOther);
  Set(kValue);
  Set(kValue);
  EXPECT_EQ(ReadPoolFile(), kOther);
  EXPECT_EQ(Get(), kOther);
}

TEST_F(RandomPool, ZeroSetRewritesThePoolAsLoaded) {
  Set(Repeat(0, 16));
  EXPECT_EQ(ReadPoolFile(), Repeat(kFill, 16));
  WritePoolFile(kValue);
  Set(Repeat(0, 16));
  EXPECT_EQ(ReadPoolFile(), kValue);
}

// A short file replaces only the bytes it has; the rest are what the
// in-memory pool held.
TEST_F(RandomPool, ShortFileKeepsTheRestOfTheMemoryPool) {
  WritePoolFile(Hex("11 22 33 44 55"));
  EXPECT_EQ(Get(), Concat({Hex("11 22 33 44 55"), Repeat(0, 11)}));  // zero after loading
  WritePoolFile(kValue);
  EXPECT_EQ(Get(), kValue);
  WritePoolFile(Hex("11 22 33 44 55"));
  EXPECT_EQ(Get(), Concat({Hex("11 22 33 44 55"), Bytes(kValue.begin() + 5, kValue.end())}));
  WritePoolFile({});
  EXPECT_EQ(Get(), Concat({Hex("11 22 33 44 55"), Bytes(kValue.begin() + 5, kValue.end())}));
}

TEST_F(RandomPool, LongFileIsCutToSixteenBytesBySet) {
  const Bytes longFile = Concat({kOther, Repeat(0xC3, 40)});
  WritePoolFile(longFile);
  EXPECT_EQ(Get(), kOther);
  EXPECT_EQ(ReadPoolFile(), longFile);
  Set(kValue);
  EXPECT_EQ(ReadPoolFile(), Xor(kOther, kValue));
}

// A system directory that does not exist: nothing can be opened or created,
// and the lock is still released (the later calls would hang otherwise).
TEST_F(RandomPool, UnwritableDirectoryReleasesTheLock) {
  std::string missing = directory_ + PathSeparator() + "absent";
  SetEnvironment("VELKOR4_TEST_SYSTEM_DIRECTORY", missing.c_str());
  for (int i = 0; i < 3; ++i) {
    Set(kValue);
    EXPECT_EQ(Get(), Repeat(kFill, 16));
  }
}

// A system directory too long for the 260-character path: the pool counts
// as unopenable, and nothing overflows.
TEST_F(RandomPool, OverlongSystemDirectoryCountsAsUnopenable) {
  for (std::size_t length : {249u, 250u, 259u, 260u, 400u}) {
    std::string longDirectory = directory_ + PathSeparator();
    longDirectory.resize(length, 'd');
    SetEnvironment("VELKOR4_TEST_SYSTEM_DIRECTORY", longDirectory.c_str());
    EXPECT_EQ(Get(), Repeat(kFill, 16)) << length;
    Set(kValue);
    EXPECT_EQ(Get(), Repeat(kFill, 16)) << length;
  }
}

#ifndef _WIN32
// The directory exists and holds a pool file, but the whole path would not
// fit in 260 characters: the file is not used, even truncated.
TEST_F(RandomPool, PathThatDoesNotFitIgnoresAnExistingFile) {
  std::string deep = directory_;
  while (deep.size() < 252) {
    deep += "/" + std::string(std::min<std::size_t>(40, 252 - deep.size() - 1), 'x');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
  }
  ASSERT_EQ(deep.size(), 252u);
  std::string file = deep + "/tempR.txt";
  std::FILE* pool = std::fopen(file.c_str(), "wb");
  ASSERT_NE(pool, nullptr);
  std::fwrite(kValue.data(), 1, 16, pool);
  std::fclose(pool);
  SetEnvironment("VELKOR4_TEST_SYSTEM_DIRECTORY", deep.c_str());
  EXPECT_EQ(Get(), Repeat(kFill, 16));
  std::remove(file.c_str());
}
#endif

// Threads mix values that cancel in pairs: the stored value ends as it began.
// Every value keeps all 16 bytes equal, so a torn read (part of one state,
// part of another) shows as unequal bytes.
TEST_F(RandomPool, ThreadsCancellingInPairsLeaveTheValueAndNeverTear) {
  WritePoolFile(Repeat(0x3C, 16));
  constexpr int kWriters = 8;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  std::vector<int> tornReads(4, 0);
  for (int w = 0; w < kWriters; ++w) {
    // Writers 2k and 2k + 1 use the same byte, so their rounds cancel.
    std::uint8_t byte = static_cast<std::uint8_t>(0x11 * (w / 2 + 1));
    threads.emplace_back([this, byte] {
      Bytes value = Repeat(byte, 16);
      for (int round = 0; round < kRounds; ++round) api.SetRandom(value.data());
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([this, r, &tornReads] {
      for (int round = 0; round < kRounds; ++round) {
        std::uint8_t out[16];
        api.GetRandom(out);
        for (int i = 1; i < 16; ++i) {
          if (out[i] != out[0]) {
            ++tornReads[r];
            break;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tornReads, std::vector<int>(4, 0));
  EXPECT_EQ(ReadPoolFile(), Repeat(0x3C, 16));
  EXPECT_EQ(Get(), Repeat(0x3C, 16));
}

// A 5-byte file: SetRandom stores the whole pool, the file's five bytes and
// the eleven the in-memory pool held, mixed.
TEST_F(RandomPool, SetOnAShortFileStoresTheWholePool) {
  WritePoolFile(Hex("11 22 33 44 55"));
  Set(kValue);
  EXPECT_EQ(ReadPoolFile(), Xor(Concat({Hex("11 22 33 44 55"), Repeat(0, 11)}), kValue));
}

// ---- things other than a regular file in the pool file's place ------------

TEST_F(RandomPool, DirectoryInPlaceOfTheFileGivesFillBytesAndStaysAsItIs) {
  ASSERT_TRUE(std::filesystem::create_directory(PoolPath()));
  EXPECT_EQ(Get(), Repeat(kFill, 16));
  Set(kValue);
  EXPECT_EQ(Get(), Repeat(kFill, 16));
  EXPECT_TRUE(std::filesystem::is_directory(PoolPath()));
  EXPECT_TRUE(std::filesystem::is_empty(PoolPath()));
}

#ifndef _WIN32
// A FIFO is never opened for waiting, read or written. The test keeps the
// other end open; should a pool call wait on the FIFO anyway, a watchdog
// starts feeding it after a while, so that the test fails instead of hanging.
TEST_F(RandomPool, FifoInPlaceOfTheFileIsNeitherWaitedOnNorReadNorWritten) {
  ASSERT_EQ(mkfifo(PoolPath().c_str(), 0600), 0);
  int otherEnd = open(PoolPath().c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(otherEnd, 0);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool fed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(mutex);
    if (finished.wait_for(hold, std::chrono::seconds(10), [&] { return done; })) return;
    fed = true;
    Bytes unblock = Repeat(0xEE, 16);
    do {
      ssize_t ignored = write(otherEnd, unblock.data(), unblock.size());
      (void)ignored;
    } while (!finished.wait_for(hold, std::chrono::milliseconds(100), [&] { return done; }));
  });
  Bytes first = Get();
  Set(kValue);
  Bytes second = Get();
  {
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  EXPECT_FALSE(fed) << "a pool call waited on the FIFO";
  EXPECT_EQ(first, Repeat(kFill, 16));
  EXPECT_EQ(second, Repeat(kFill, 16));
  std::uint8_t byte;
  EXPECT_EQ(read(otherEnd, &byte, 1), -1) << "SetRandom wrote into the FIFO";
  close(otherEnd);
  struct stat status {};
  ASSERT_EQ(lstat(PoolPath().c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A dangling symbolic link in the file's place: SetRandom creates nothing
// through it (a missing file is created beside the link's target, never by
// following the link), and the pool reads as fill bytes.
TEST_F(RandomPool, DanglingLinkInPlaceOfTheFileCreatesNothing) {
  std::string target = directory_ + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), PoolPath().c_str()), 0);
  Set(kValue);
  EXPECT_EQ(Get(), Repeat(kFill, 16));
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A symbolic link in the file's place, planted by anyone who may write the
// folder, is never followed: its target keeps every byte (a longer file is
// not cut to the pool), the pool reads as fill bytes and the link stays.
TEST_F(RandomPool, LinkInPlaceOfTheFileLeavesItsTargetAsItIs) {
  for (std::size_t length : {std::size_t{16}, std::size_t{1892}}) {
    SCOPED_TRACE(length);
    std::string target = directory_ + "/elsewhere";
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    {
      std::FILE* file = std::fopen(target.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
      std::fclose(file);
    }
    ASSERT_EQ(symlink(target.c_str(), PoolPath().c_str()), 0);
    EXPECT_EQ(Get(), Repeat(kFill, 16));
    Set(kValue);
    Set(Repeat(0, 16));
    EXPECT_EQ(Get(), Repeat(kFill, 16));
    EXPECT_EQ(ReadPoolFile(), bytes) << "the link's target changed";
    struct stat status {};
    ASSERT_EQ(lstat(PoolPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(unlink(PoolPath().c_str()), 0);
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
}
#endif

// ---- the lock on the file ---------------------------------------------------

// Another holder of the pool file's lock, as a second process using the
// library would hold it.
class FileLockHolder {
 public:
  explicit FileLockHolder(const std::string& path) {
#ifdef _WIN32
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED where{};
    where.Offset = kLockOffset;
    locked_ =
        handle_ != INVALID_HANDLE_VALUE &&
        LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where);
#else
    fd_ = open(path.c_str(), O_RDWR);
    locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
  }
  ~FileLockHolder() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
#ifdef _WIN32
    if (handle_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED where{};
    where.Offset = kLockOffset;
    if (locked_) UnlockFileEx(handle_, 0, 1, 0, &where);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  // The library locks one byte far past the data (Windows locks are
  // mandatory for reading), as its platform layer documents.
  static constexpr DWORD kLockOffset = 0x80000000u;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool locked_ = false;
};

// A lock held for a moment is waited for: the mix is not lost.
TEST_F(RandomPool, ALockHeldElsewhereForAMomentIsWaitedFor) {
  WritePoolFile(kOther);
  FileLockHolder holder(PoolPath());
  ASSERT_TRUE(holder.locked());
  std::thread releaser([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    holder.Release();
  });
  Set(kValue);
  releaser.join();
  EXPECT_EQ(ReadPoolFile(), Xor(kOther, kValue));
}

// A lock that is never let go: after a bounded wait the file counts as
// unopenable; the store leaves it alone, and nothing hangs.
TEST_F(RandomPool, ALockKeptElsewhereCountsAsUnopenable) {
  WritePoolFile(kOther);
  {
    FileLockHolder holder(PoolPath());
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(Get(), Repeat(kFill, 16));
    Set(kValue);
    EXPECT_EQ(ReadPoolFile(), kOther);
  }
  EXPECT_EQ(Get(), kOther);
}

// ---- several processes ------------------------------------------------------

std::string OwnDirectory() {
#ifdef _WIN32
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string own(path, length);
#else
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  std::string own(path, length > 0 ? static_cast<std::size_t>(length) : 0);
#endif
  return own.substr(0, own.find_last_of("/\\"));
}

// One run of the pool-mixing helper program, which stands beside this one.
class MixerProcess {
 public:
  bool Start(const std::vector<std::string>& arguments) {
    std::string program = OwnDirectory() + PathSeparator() + VELKOR4_POOL_MIXER;
#ifdef _WIN32
    std::string line = "\"" + program + "\"";
    for (const std::string& argument : arguments) line += " \"" + argument + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &information)) {
      return false;
    }
    CloseHandle(information.hThread);
    process_ = information.hProcess;
    return true;
#else
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
#endif
  }
  // The exit status, or -1 when it cannot be had.
  int Wait() {
#ifdef _WIN32
    DWORD status = 0;
    bool ended = WaitForSingleObject(process_, 300000) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(process_, &status);
    if (!ended) TerminateProcess(process_, 99);
    CloseHandle(process_);
    return ended ? static_cast<int>(status) : -1;
#else
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

std::string HexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

Bytes ReadWholeFile(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::uint8_t chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) != 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);
  return bytes;
}

struct ProcessCase {
  const char* name;
  bool fileExists;  // else the pool starts from fill bytes, the file missing
  unsigned mixers;
  unsigned mixes;  // per mixer
  unsigned readers;
};

// Processes mix at once, while others read: the pool ends as the XOR of
// every mix, and every value a reader sees is one the pool held, its mix
// counts never going back.
TEST_F(RandomPool, ProcessesMixingAtOnceLoseNothingAndReadersSeeOnlyHeldValues) {
  const ProcessCase kCases[] = {
      {"eight mixers onto an existing file", true, 8, 60, 2},
      {"eight mixers onto a missing file", false, 8, 60, 2},
      {"two mixers", true, 2, 150, 1},
  };
  const Bytes kBase = Hex("C3 5E 17 A8 90 2B 64 F1 0D 7A E6 49 B2 38 CF 85");
  for (const ProcessCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    std::remove(PoolPath().c_str());
    const Bytes base = testCase.fileExists ? kBase : Repeat(kFill, 16);
    if (testCase.fileExists) WritePoolFile(kBase);
    Bytes final = base;
    for (unsigned m = 0; m < testCase.mixers; ++m) {
      std::uint8_t prefix[16];
      pool_values::Prefix(m, testCase.mixes, prefix);
      for (int i = 0; i < 16; ++i) final[i] ^= prefix[i];
    }

    std::string work = MakeTemporaryDirectory();
    ASSERT_FALSE(work.empty());
    std::string gate = work + PathSeparator() + "start";
    std::vector<std::string> readerFiles;
    std::vector<MixerProcess> processes(testCase.readers + testCase.mixers);
    std::size_t started = 0;
    for (unsigned r = 0; r < testCase.readers; ++r) {
      readerFiles.push_back(work + PathSeparator() + "reader" + std::to_string(r));
      started += processes[started].Start(
          {LibraryFileName(), gate, "read", readerFiles.back(), HexOf(final), "100000"});
    }
    for (unsigned m = 0; m < testCase.mixers; ++m) {
      started += processes[started].Start(
          {LibraryFileName(), gate, "mix", std::to_string(m), std::to_string(testCase.mixes)});
    }
    std::FILE* open = std::fopen(gate.c_str(), "wb");
    if (open != nullptr) std::fclose(open);
    for (std::size_t p = 0; p < started; ++p) EXPECT_EQ(processes[p].Wait(), 0) << "process " << p;
    ASSERT_EQ(started, processes.size()) << "not every process started";
    ASSERT_NE(open, nullptr);

    EXPECT_EQ(ReadPoolFile(), final);
    EXPECT_EQ(Get(), final);
    for (const std::string& readerFile : readerFiles) {
      Bytes seen = ReadWholeFile(readerFile);
      ASSERT_FALSE(seen.empty());
      ASSERT_EQ(seen.size() % 16, 0u);
      unsigned before[pool_values::kMaxMixers] = {};
      std::size_t bad = 0;
      std::size_t backwards = 0;
      for (std::size_t at = 0; at < seen.size(); at += 16) {
        unsigned counts[pool_values::kMaxMixers];
        if (!pool_values::Decode(seen.data() + at, base.data(), testCase.mixers, testCase.mixes,
                                 counts)) {
          if (bad++ == 0) {
            ADD_FAILURE() << "never held: "
                          << HexOf(Bytes(seen.begin() + at, seen.begin() + at + 16));
          }
          continue;
        }
        for (unsigned m = 0; m < pool_values::kMaxMixers; ++m) {
          if (counts[m] < before[m]) ++backwards;
          before[m] = counts[m];
        }
      }
      EXPECT_EQ(bad, 0u) << "of " << seen.size() / 16 << " reads";
      EXPECT_EQ(backwards, 0u) << "mix counts that went back";
      EXPECT_EQ(Bytes(seen.end() - 16, seen.end()), final)
          << "the reader never saw the final value";
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  }
}

}  // namespace
}  // namespace testing_support
