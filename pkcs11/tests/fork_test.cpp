// A client that signs on several threads and forks, as TLS servers and
// agents do: no fork hangs, whichever of the module and the library was
// loaded first and across C_Finalize/C_Initialize cycles, and every child
// initialises the module and signs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pkcs11/p11.h"
#include "tests/support/fork_safety.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// How a case loads its parts and cycles the module.
struct ForkCase {
  const char* name;
  bool library_first;  // the application loads the library before the module
  int cycles;          // C_Finalize/C_Initialize cycles spread over the forks
};

class ForkWhileSigning : public ::testing::TestWithParam<ForkCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("P11_TEST_BUNDLE").empty()) << "run through run_tests.sh";
    pin_ = env("P11_TEST_PIN");
    char pattern[] = "/tmp/velkor-p11-fork.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ifstream in(env("P11_TEST_CARD"), std::ios::binary);
    Bytes card((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(card.empty());
    std::ofstream(dir_ + "/softcert-card0.vcard", std::ios::binary)
        .write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
    std::ofstream(dir_ + "/pkcs11.conf") << "slot 40\n";
    setenv("VELKOR_SIM_DIR", dir_.c_str(), 1);
    setenv("VELKOR4_PKCS11_CONFIG", (dir_ + "/pkcs11.conf").c_str(), 1);

    if (GetParam().library_first) {
      library_ = dlopen((env("P11_TEST_BUNDLE") + "/libvelkor4.so.1").c_str(), RTLD_NOW);
      ASSERT_NE(library_, nullptr) << dlerror();
    }
    module_ = dlopen((env("P11_TEST_BUNDLE") + "/velkor4-pkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(&f_), CKR_OK);
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
  }

  void TearDown() override {
    if (f_ != nullptr) f_->C_Finalize(nullptr);
    if (module_ != nullptr) dlclose(module_);
    if (library_ != nullptr) dlclose(library_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // A logged-in session's signature of data; true when it came back whole.
  bool SignOnce(CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS private_key = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE wanted = {CKA_CLASS, &private_key, sizeof private_key};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    if (f_->C_FindObjectsInit(session, &wanted, 1) != CKR_OK) return false;
    CK_RV rv = f_->C_FindObjects(session, &key, 1, &found);
    f_->C_FindObjectsFinal(session);
    if (rv != CKR_OK || found != 1) return false;
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    unsigned char data[] = "signed on a thread beside a fork";
    unsigned char signature[128];
    CK_ULONG length = sizeof signature;
    return f_->C_SignInit(session, &mechanism, key) == CKR_OK &&
           f_->C_Sign(session, data, sizeof data, signature, &length) == CKR_OK && length == 128;
  }

  // A new session, logged in (another session may have logged the token in).
  CK_SESSION_HANDLE LoggedIn() {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (f_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
      return CK_INVALID_HANDLE;
    }
    CK_RV rv = f_->C_Login(session, CKU_USER,
                           reinterpret_cast<unsigned char*>(const_cast<char*>(pin_.data())),
                           pin_.size());
    return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN ? session : CK_INVALID_HANDLE;
  }

  // The child: a new application, which initialises the module and signs.
  [[noreturn]] void Child() {
    bool fine = f_->C_Initialize(nullptr) == CKR_OK;
    CK_SESSION_HANDLE session = fine ? LoggedIn() : CK_INVALID_HANDLE;
    fine = session != CK_INVALID_HANDLE && SignOnce(session);
    _exit(fine ? 0 : 1);
  }

  std::string dir_, pin_;
  void* library_ = nullptr;
  void* module_ = nullptr;
  CK_FUNCTION_LIST_PTR f_ = nullptr;
};

// fork itself may be what hangs (its handlers waiting on each other): a
// watcher ends the test with a message rather than let it hang.
pid_t ForkWatched() {
  static std::atomic<bool> returned;
  returned = false;
  // On the heap: the child, which has no such thread, leaves it alone.
  auto* watcher = new std::thread([] {
    for (int i = 0; i < 2000 && !returned.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!returned.load()) {
      std::fprintf(stderr, "fork did not return within 20 s\n");
      std::abort();
    }
  });
  pid_t child = fork();
  if (child == 0) return 0;
  returned = true;
  watcher->join();
  delete watcher;
  return child;
}

enum class End { kSucceeded, kFailed, kHung };

End WaitForChild(pid_t child) {
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? End::kSucceeded : End::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return End::kHung;
}

TEST_P(ForkWhileSigning, EveryForkReturnsAndEveryChildSigns) {
  VELKOR_SKIP_FORK_BESIDE_THREADS_IF_UNSAFE();
  constexpr int kThreads = 4;
  constexpr int kForks = 100;
  const int rounds = GetParam().cycles + 1;
  int hung = 0, failed = 0, forks = 0;
  std::atomic<int> signatures{0}, bad{0};
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) {
      ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
      ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> signers;
    for (int t = 0; t < kThreads; ++t) {
      signers.emplace_back([&] {
        CK_SESSION_HANDLE session = LoggedIn();
        if (session == CK_INVALID_HANDLE) {
          bad.fetch_add(1);
          return;
        }
        while (!stop.load()) (SignOnce(session) ? signatures : bad).fetch_add(1);
        f_->C_CloseSession(session);
      });
    }
    while (signatures.load() < (round + 1) * kThreads && bad.load() == 0) {
      std::this_thread::yield();
    }
    for (; forks < kForks * (round + 1) / rounds; ++forks) {
      pid_t child = ForkWatched();
      if (child == 0) Child();
      ASSERT_GT(child, 0);
      End end = WaitForChild(child);
      hung += end == End::kHung;
      failed += end == End::kFailed;
    }
    stop = true;
    for (std::thread& signer : signers) signer.join();
  }
  EXPECT_EQ(hung, 0) << "children that hung";
  EXPECT_EQ(failed, 0) << "children that could not initialise and sign";
  EXPECT_EQ(bad.load(), 0) << "failed signatures in the parent";
}

INSTANTIATE_TEST_SUITE_P(LoadOrders, ForkWhileSigning,
                         ::testing::Values(ForkCase{"ModuleFirst", false, 0},
                                           ForkCase{"LibraryFirst", true, 0},
                                           ForkCase{"AcrossFinalizeCycles", false, 3}),
                         [](const ::testing::TestParamInfo<ForkCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
