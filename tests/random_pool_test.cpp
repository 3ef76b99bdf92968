// GetRandom and SetRandom: the pool file in the system directory, its fill
// bytes when it cannot be opened, short and long files, and many threads.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/velkor_test.h"

#ifndef _WIN32
#include <sys/stat.h>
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
    std::remove(PoolPath().c_str());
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

}  // namespace
}  // namespace testing_support
