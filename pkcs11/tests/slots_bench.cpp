// Signatures per second through the module: one slot on one thread, then
// two slots (two virtual cards) on two threads at once, in alternating
// rounds. The ratio shows whether the slots sign side by side (2.0 when
// they never wait for each other). Run through run_bench.sh, which issues
// the two cards.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/processor_name.h"
#include "pkcs11/p11.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set once in main before any signing thread starts and only read afterwards, so the threads share
// it without a lock.
CK_FUNCTION_LIST_PTR f = nullptr;

// Takes the first line that begins with key and returns what follows the colon and one space: "cpu
// family\t: 6" gives "6". When the file cannot be read or no line matches, the answer is "?".
std::string cpu_field(const char* key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, std::string(key).size(), key) == 0) {
      return line.substr(line.find(':') + 2);
    }
  }
  return "?";
}

bool check(CK_RV rv, const char* what) {
  if (rv == CKR_OK) return true;
  std::fprintf(stderr, "slots_bench: %s returned 0x%lx\n", what, static_cast<unsigned long>(rv));
  return false;
}

struct Signer {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
};

// Leaves the session open and logged in, because sign_until goes on using it. The login comes
// before the search, since PKCS#11 shows private objects only to a logged-in user.
bool prepare(CK_SLOT_ID slot, const std::string& pin, Signer& signer) {
  if (!check(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &signer.session),
             "C_OpenSession")) {
    return false;
  }
  if (!check(f->C_Login(signer.session, CKU_USER,
                        reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                        pin.size()),
             "C_Login")) {
    return false;
  }
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
  CK_ULONG n = 0;
  // At most one handle is asked for, so n ends as 0 or 1 and further private keys go unnoticed.
  // C_FindObjectsFinal ends the search, which a session must do before it can start another.
  f->C_FindObjectsInit(signer.session, &a, 1);
  f->C_FindObjects(signer.session, &signer.key, 1, &n);
  f->C_FindObjectsFinal(signer.session);
  return n == 1;
}

// Signs until the deadline; the count of good signatures.
long sign_until(const Signer& signer, Clock::time_point deadline, std::atomic<bool>& failed) {
  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  unsigned char data[] = "a message to be signed, over and over";
  long count = 0;
  // The clock is read before each signature, so the last one may end after the deadline; rate
  // allows for that by dividing by measured time.
  while (Clock::now() < deadline) {
    unsigned char signature[128];
    // Set anew on each pass, because C_Sign takes the buffer's size in it and overwrites it with
    // the signature's length.
    CK_ULONG length = sizeof signature;
    // A completed C_Sign ends the operation, so every signature needs its own C_SignInit and the
    // figure counts both calls.
    if (f->C_SignInit(signer.session, &mechanism, signer.key) != CKR_OK ||
        f->C_Sign(signer.session, data, sizeof data, signature, &length) != CKR_OK) {
      failed = true;
      return count;
    }
    ++count;
  }
  return count;
}

double rate(const std::vector<Signer>& signers, double seconds, std::atomic<bool>& failed) {
  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  // Sized before the threads start, so the elements never move and each thread writes only its
  // own.
  std::vector<long> counts(signers.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < signers.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] { counts[i] = sign_until(signers[i], deadline, failed); });
  }
  for (std::thread& t : threads) t.join();
  // Measured after the joins, so it includes the overrun of the slowest thread: 3000 signatures in
  // 2.01 s give about 1493 per second, not 1500.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  long total = 0;
  for (long c : counts) total += c;
  return total / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: slots_bench MODULE PIN (through run_bench.sh)\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "slots_bench: %s\n", dlerror());
    return 1;
  }
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  // The order matters: get fills in f, and only then can C_Initialize be called through it.
  if (get == nullptr || get(&f) != CKR_OK || !check(f->C_Initialize(nullptr), "C_Initialize")) {
    return 1;
  }
  std::vector<Signer> both(2);
  if (!prepare(0, argv[2], both[0]) || !prepare(1, argv[2], both[1])) return 1;
  // A copy of the handles, not a second login: the single-slot rounds use slot 0's session again,
  // never at the same time as the paired rounds.
  std::vector<Signer> one = {both[0]};

  // The tab in "model\t" keeps the key from matching the "model name" line.
  std::printf("processor: %s (%s, family %s, model %s)\n", bench::ProcessorName().c_str(),
              cpu_field("vendor_id").c_str(), cpu_field("cpu family").c_str(),
              cpu_field("model\t").c_str());
  std::printf("CKM_SHA256_RSA_PKCS signatures per second on the virtual card, 2 s a round\n");
  std::printf("round  one slot  two slots  ratio\n");
  std::atomic<bool> failed{false};
  double best = 0;
  for (int round = 1; round <= 5; ++round) {
    double single = rate(one, 2.0, failed);
    double dual = rate(both, 2.0, failed);
    // For example, 1500 per second alone and 2850 together give 1.90. The best ratio is only
    // printed; it does not change the exit code.
    double ratio = dual / single;
    if (ratio > best) best = ratio;
    std::printf("%5d  %8.0f  %9.0f  %5.2f\n", round, single, dual, ratio);
  }
  std::printf("best ratio: %.2f (goal: at least 1.8)\n", best);
  f->C_Finalize(nullptr);
  if (failed) {
    std::fprintf(stderr, "slots_bench: a signature failed\n");
    return 1;
  }
  return 0;
}
