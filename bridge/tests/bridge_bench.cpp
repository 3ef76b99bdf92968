// Signatures per second of one RSA-1024 key on a SoftHSM token, CKM_RSA_PKCS,
// in one process: through the whole stack (the PKCS#11 module, VELKOR4, the
// bridge, the token) and from the token module directly, in alternating
// rounds. The ratio shows what the layers above the token cost (1.0: none).
// Run through run_bench.sh, which makes the token and issues the card.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/processor_name.h"
#include "pkcs11/p11.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string CpuField(const char* key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, std::strlen(key), key) == 0) return line.substr(line.find(':') + 2);
  }
  return "?";
}

struct Signer {
  CK_FUNCTION_LIST_PTR f = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
};

bool Check(CK_RV rv, const char* what) {
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return true;
  std::fprintf(stderr, "bridge_bench: %s returned 0x%lx\n", what, static_cast<unsigned long>(rv));
  return false;
}

// Loads a module, opens a session on the token with the label (any token
// when label is empty), logs in and finds its one private key.
bool Prepare(const char* path, const std::string& label, const std::string& pin, Signer& signer) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  auto get = module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                    : nullptr;
  if (get == nullptr || get(&signer.f) != CKR_OK) {
    std::fprintf(stderr, "bridge_bench: %s cannot be loaded\n", path);
    return false;
  }
  CK_FUNCTION_LIST_PTR f = signer.f;
  CK_RV rv = f->C_Initialize(nullptr);
  if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED && !Check(rv, "C_Initialize")) return false;
  CK_SLOT_ID slots[32];
  CK_ULONG count = 32;
  if (!Check(f->C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList")) return false;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info{};
    if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    std::string name(reinterpret_cast<const char*>(info.label), sizeof(info.label));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!label.empty() && name != label) continue;
    if (!Check(f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &signer.session),
               "C_OpenSession") ||
        !Check(f->C_Login(signer.session, CKU_USER,
                          reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                          pin.size()),
               "C_Login")) {
      return false;
    }
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search = {CKA_CLASS, &keyClass, sizeof(keyClass)};
    CK_ULONG found = 0;
    f->C_FindObjectsInit(signer.session, &search, 1);
    f->C_FindObjects(signer.session, &signer.key, 1, &found);
    f->C_FindObjectsFinal(signer.session);
    if (found == 1) return true;
    std::fprintf(stderr, "bridge_bench: no private key through %s\n", path);
    return false;
  }
  std::fprintf(stderr, "bridge_bench: no token \"%s\" through %s\n", label.c_str(), path);
  return false;
}

// Signatures per second for the given time; negative when one failed.
double Rate(const Signer& signer, double seconds) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  unsigned char data[36] = "thirty-six bytes, as a TLS 1.1 hash";
  Clock::time_point start = Clock::now();
  Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long count = 0;
  while (Clock::now() < deadline) {
    unsigned char signature[128];
    CK_ULONG length = sizeof(signature);
    if (signer.f->C_SignInit(signer.session, &mechanism, signer.key) != CKR_OK ||
        signer.f->C_Sign(signer.session, data, sizeof(data), signature, &length) != CKR_OK ||
        length != sizeof(signature)) {
      return -1;
    }
    ++count;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: bridge_bench TOKEN-MODULE PKCS11-MODULE LABEL PIN [ROUNDS] "
                 "(through run_bench.sh)\n");
    return 2;
  }
  int rounds = argc == 6 ? std::atoi(argv[5]) : 5;
  Signer stacked, direct;
  // The stack first: the bridge logs the token in, the direct session finds
  // it logged in already (login state is the process's).
  if (!Prepare(argv[2], "", argv[4], stacked) || !Prepare(argv[1], argv[3], argv[4], direct)) {
    return 1;
  }
  std::printf("processor: %s (%s, family %s, model %s)\n", bench::ProcessorName().c_str(),
              CpuField("vendor_id").c_str(), CpuField("cpu family").c_str(),
              CpuField("model\t").c_str());
  std::printf("RSA-1024 CKM_RSA_PKCS signatures per second, one process, 2 s a round\n");
  std::printf("round   stacked    direct  ratio\n");
  double worst = 0, best = 0;
  for (int round = 1; round <= rounds; ++round) {
    double through = Rate(stacked, 2.0);
    double alone = Rate(direct, 2.0);
    if (through < 0 || alone < 0) {
      std::fprintf(stderr, "bridge_bench: a signature failed\n");
      return 1;
    }
    double ratio = through / alone;
    if (round == 1 || ratio < worst) worst = ratio;
    if (ratio > best) best = ratio;
    std::printf("%5d  %8.0f  %8.0f  %5.2f\n", round, through, alone, ratio);
  }
  std::printf("ratio: %.2f to %.2f (goal: at least 0.9)\n", worst, best);
  stacked.f->C_Finalize(nullptr);
  return 0;
}
