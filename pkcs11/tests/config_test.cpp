// The module's configuration file: what the parser takes and refuses (with
// the line at fault), files that are not regular files, and the message that
// C_Initialize leaves on standard error when it refuses a configuration.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkcs11/config.h"
#include "pkcs11/p11.h"

namespace {

// The result is one character longer than asked, for the #, and has no line end; callers add their
// own.
std::string long_comment(std::size_t length) { return "#" + std::string(length, 'c'); }

TEST(ConfigText, LinesAreReadWithTheLineAtFault) {
  struct Case {
    std::string what;
    std::string text;
    bool ok;
    std::vector<unsigned> ports;
    unsigned line;       // of the fault
    const char* reason;  // part of the reason
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"a byte-order mark", bom + "slot 40\nslot 41\n", true, {40, 41}, 0, ""},
      {"a byte-order mark before a comment", bom + "# slots\nslot 7\n", true, {7}, 0, ""},
      {"a byte-order mark later on", "slot 40\n" + bom + "slot 41\n", false, {}, 2, "expected"},
      {"a comment of 100,000 characters", long_comment(100000) + "\nslot 42\n", true, {42}, 0, ""},
      {"a long comment after a slot", "slot 43 " + long_comment(70000), true, {43}, 0, ""},
      {"CR LF line ends", "slot 40\r\nslot 41\r\n", true, {40, 41}, 0, ""},
      {"too much text before the comment", "slot" + std::string(2000, ' ') + "40\n", false, {}, 1,
       "longer than 1024"},
      {"an unknown word", "slot 40\n\n# x\nport 41\n", false, {}, 4, "expected \"slot PORT\""},
      {"a port out of range", "slot 100\n", false, {}, 1, "from 0 to 99"},
      {"a port twice", "slot 40\nslot 40", false, {}, 2, "has a slot already"},
      {"two ports", "slot 40 41\n", false, {}, 1, "one port per"},
      {"no port", "slot\n", false, {}, 1, "without a port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned> ports;
    unsigned line = 0;
    std::string reason;
    EXPECT_EQ(p11::parse_slot_ports(c.text, ports, line, reason), c.ok);
    // The ports are compared on success and the line and reason on refusal, so the cases leave the
    // other fields as fillers.
    if (c.ok) {
      EXPECT_EQ(ports, c.ports);
    } else {
      EXPECT_EQ(line, c.line);
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

// Without $VELKOR4_PKCS11_CONFIG: the user's file, else the system's; a file
// without slot lines (the system's as shipped) or none at all leaves the
// defaults, which the module then keeps where their driver module is.
TEST(SystemConfig, TheUsersFileFirstThenTheSystems) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/velkor-p11-home.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  // The test creates, replaces and removes the file at this path itself, so it needs write access
  // to that directory.
  const std::string system = VELKOR4_SYSTEM_CONFIG;
  const std::string system_dir = system.substr(0, system.rfind('/'));
  std::error_code ignored;
  std::filesystem::create_directories(system_dir, ignored);
  std::filesystem::create_directories(home + "/.config/velkor4", ignored);
  const std::string user = home + "/.config/velkor4/pkcs11.conf";
  // Either variable, if inherited from the caller's environment, could lead the search away from
  // the two files this test writes.
  unsetenv("VELKOR4_PKCS11_CONFIG");
  unsetenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before setenv below, which may invalidate the pointer that getenv returned.
  const std::string old_home = saved_home != nullptr ? saved_home : "";
  setenv("HOME", home.c_str(), 1);
  struct Case {
    const char* what;
    const char* user;    // nullptr: no file
    const char* system;  // nullptr: no file
    // Whether the load must report that the ports are the defaults, 40 and 41, and not taken from
    // a file.
    bool defaults;
    std::vector<unsigned> ports;
  };
  const Case cases[] = {
      {"no file at all", nullptr, nullptr, true, {40, 41}},
      {"the system's file", nullptr, "slot 21\nslot 42\n", false, {21, 42}},
      {"the user's file before the system's", "slot 43\n", "slot 21\n", false, {43}},
      {"the system's file as shipped: comments only", nullptr, "# slot 40\n", true, {40, 41}},
      {"the user's file without slots", "# nothing\n", "slot 21\n", true, {40, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go before each case, so that a null entry really means no file and nothing is
    // left from the case before.
    std::filesystem::remove(user, ignored);
    std::filesystem::remove(system, ignored);
    if (c.user != nullptr) std::ofstream(user) << c.user;
    if (c.system != nullptr) std::ofstream(system) << c.system;
    std::vector<unsigned> ports;
    std::string message;
    // Starts as the opposite of the expected answer, so a load that never sets it fails the case.
    bool defaults = !c.defaults;
    EXPECT_TRUE(p11::load_slot_ports(ports, defaults, message)) << message;
    EXPECT_EQ(defaults, c.defaults);
    EXPECT_EQ(ports, c.ports);
  }
  // A system file that is not understood is refused, naming it.
  std::filesystem::remove(user, ignored);
  std::ofstream(system) << "port 40\n";
  std::vector<unsigned> ports;
  std::string message;
  bool defaults = false;
  EXPECT_FALSE(p11::load_slot_ports(ports, defaults, message));
  EXPECT_EQ(message.rfind(system + ":1:", 0), 0u) << message;
  std::filesystem::remove(system, ignored);
  std::filesystem::remove_all(home, ignored);
  if (saved_home != nullptr) setenv("HOME", old_home.c_str(), 1);
}

// Gives each test a fresh directory and points the configuration variable at a path in it. No file
// is made there: a test writes one, puts something else at the path, or leaves it missing.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velkor-p11-config.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/pkcs11.conf";
    setenv("VELKOR4_PKCS11_CONFIG", path_.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise carry over to later tests.
    unsetenv("VELKOR4_PKCS11_CONFIG");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void write(const std::string& text) {
    // Binary mode keeps the bytes as given, and the stream closes on return, so the text is
    // complete on disk before a test loads it.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string dir_, path_;
};

TEST_F(ConfigFile, ALongCommentAndAByteOrderMarkAreRead) {
  write("\xEF\xBB\xBF" + long_comment(200000) + "\nslot 44\nslot 45 # two\n");
  std::vector<unsigned> ports;
  std::string message;
  EXPECT_TRUE(p11::load_slot_ports(ports, message)) << message;
  EXPECT_EQ(ports, (std::vector<unsigned>{44, 45}));
}

TEST_F(ConfigFile, ARefusalNamesTheFileAndTheLine) {
  write("slot 40\nslot 4O\n");
  std::vector<unsigned> ports;
  std::string message;
  EXPECT_FALSE(p11::load_slot_ports(ports, message));
  EXPECT_EQ(message.rfind(path_ + ":2: port \"4O\"", 0), 0u) << message;
}

// SetUp names the file but does not create it. A file named through the variable has no fallback
// to defaults, and the message must give both the path and the variable.
TEST_F(ConfigFile, ANamedFileThatIsMissingIsRefused) {
  std::vector<unsigned> ports;
  std::string message;
  EXPECT_FALSE(p11::load_slot_ports(ports, message));
  EXPECT_NE(message.find(path_), std::string::npos) << message;
  EXPECT_NE(message.find("VELKOR4_PKCS11_CONFIG"), std::string::npos) << message;
}

// A directory or a device is refused without being read.
TEST_F(ConfigFile, ADirectoryOrADeviceIsRefused) {
  struct Case {
    std::string path;
    const char* kind;
  };
  // The directory takes the place of the configuration file itself, at the path SetUp has already
  // put in the variable.
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  const Case cases[] = {{path_, "a directory"}, {"/dev/zero", "a device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("VELKOR4_PKCS11_CONFIG", c.path.c_str(), 1);
    std::vector<unsigned> ports;
    std::string message;
    EXPECT_FALSE(p11::load_slot_ports(ports, message));
    EXPECT_EQ(message, c.path + ": " + c.kind + ", not a configuration file");
  }
}

// A FIFO is refused at once, neither waited on nor read. The test holds the
// other end; should the load wait on the FIFO anyway, a watchdog feeds it a
// sound configuration after a while, so that the test fails instead of hanging.
TEST_F(ConfigFile, AFifoIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  // Opening for both reading and writing succeeds with no other process at the FIFO. It also keeps
  // a writer present, so a load that did read would wait for data and not see an early end of
  // file.
  int other_end = open(path_.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(other_end, 0);
  std::mutex mutex;
  std::condition_variable finished;
  // done is guarded by the mutex; fed and other_end belong to the watchdog until it has been
  // joined.
  bool done = false, fed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(mutex);
    // Returns true as soon as done is set, even if that happened before the wait began; false
    // means ten seconds passed with the load still running.
    if (finished.wait_for(hold, std::chrono::seconds(10), [&] { return done; })) return;
    fed = true;
    static const char sound[] = "slot 40\n";
    // The :: is needed because the fixture's own write would be found first. The count leaves out
    // the terminating zero, so eight bytes go in.
    ssize_t ignored = ::write(other_end, sound, sizeof sound - 1);
    (void)ignored;
    close(other_end);
    // Marks the descriptor as closed, so that the test does not close it a second time after the
    // join.
    other_end = -1;
  });
  std::vector<unsigned> ports;
  std::string message;
  bool loaded = p11::load_slot_ports(ports, message);
  {
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
  }
  finished.notify_one();
  // The join comes before other_end and fed are read, since the watchdog may have changed both.
  watchdog.join();
  if (other_end >= 0) close(other_end);
  EXPECT_FALSE(fed) << "the load waited on the FIFO";
  EXPECT_FALSE(loaded);
  EXPECT_EQ(message, path_ + ": a FIFO, not a configuration file");
}

// C_Initialize refuses and says why on standard error, once, naming the file
// and the line.
TEST_F(ConfigFile, InitializeSaysWhyOnStandardError) {
  const char* bundle = std::getenv("P11_TEST_BUNDLE");
  ASSERT_NE(bundle, nullptr) << "run through run_tests.sh";
  write("# slots\nslot 40\nslots 41\n");
  void* module = dlopen((std::string(bundle) + "/velkor4-pkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  ASSERT_NE(get, nullptr);
  CK_FUNCTION_LIST_PTR f = nullptr;
  ASSERT_EQ(get(&f), CKR_OK);

  const std::string captured = dir_ + "/stderr.txt";
  // Text still buffered from before must go to the real standard error, not into the captured
  // file.
  std::fflush(stderr);
  int saved = dup(2);
  int into = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(into, 0);
  // Redirecting descriptor 2 itself catches the message however the module writes it, through
  // stdio or directly.
  dup2(into, 2);
  close(into);
  CK_RV first = f->C_Initialize(nullptr);
  // The same error again, and not CKR_CRYPTOKI_ALREADY_INITIALIZED, shows that a refused call
  // leaves the module uninitialised.
  CK_RV second = f->C_Initialize(nullptr);
  // Flushed before descriptor 2 is restored, or buffered text would miss the file.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  dlclose(module);

  EXPECT_EQ(first, CKR_GENERAL_ERROR);
  EXPECT_EQ(second, CKR_GENERAL_ERROR);
  std::ifstream in(captured);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line = "velkor4-pkcs11: configuration " + path_ +
                           ":3: expected \"slot PORT\", found \"slots\"\n";
  // Two calls give the line exactly twice; comparing the whole text also rules out any other
  // output.
  EXPECT_EQ(text, line + line) << "one message per C_Initialize";
}

}  // namespace
