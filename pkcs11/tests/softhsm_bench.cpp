// RSA-1024 signatures (CKM_RSA_PKCS) per second through the PKCS#11 module
// on the virtual card beside SoftHSM2's module on a key of its own, both
// loaded in one process and signing in alternating rounds on one thread,
// so that a change in the machine's load touches both alike; the best round
// of each is kept. Exit status 2 when the card signs fewer per second than
// SoftHSM2. Run through run_softhsm_bench.sh, which issues the card and the
// SoftHSM2 token.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processor_name.h"
#include "pkcs11/p11.h"

namespace {

using Clock = std::chrono::steady_clock;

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

struct Signer {
  const char* name;
  CK_FUNCTION_LIST_PTR f = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
};

bool check(const Signer& signer, CK_RV rv, const char* what) {
  if (rv == CKR_OK) return true;
  std::fprintf(stderr, "softhsm_bench: %s: %s returned 0x%lx\n", signer.name, what,
               static_cast<unsigned long>(rv));
  return false;
}

// The module's first slot with a token, a session logged in with pin.
bool open_module(const char* path, const char* pin, Signer& signer) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "softhsm_bench: %s\n", dlerror());
    return false;
  }
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (get == nullptr || get(&signer.f) != CKR_OK) return false;
  if (!check(signer, signer.f->C_Initialize(nullptr), "C_Initialize")) return false;
  CK_ULONG count = 0;
  if (!check(signer, signer.f->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList") ||
      count == 0) {
    return false;
  }
  std::vector<CK_SLOT_ID> slots(count);
  if (!check(signer, signer.f->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList")) {
    return false;
  }
  const CK_SLOT_ID slot = slots[0];
  if (!check(signer,
             signer.f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                     &signer.session),
             "C_OpenSession")) {
    return false;
  }
  return check(signer,
               signer.f->C_Login(signer.session, CKU_USER,
                                 reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                                 std::strlen(pin)),
               "C_Login");
}

// The card's key: the one private key on it.
bool find_key(Signer& signer) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
  CK_ULONG n = 0;
  signer.f->C_FindObjectsInit(signer.session, &a, 1);
  signer.f->C_FindObjects(signer.session, &signer.key, 1, &n);
  signer.f->C_FindObjectsFinal(signer.session);
  return n == 1;
}

// SoftHSM2's key: a new RSA-1024 pair with exponent 65537, for this session.
bool generate_key(Signer& signer) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 1024;
  CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                   {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                                   {CKA_VERIFY, &yes, sizeof yes},
                                   {CKA_TOKEN, &no, sizeof no}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, sizeof yes}, {CKA_TOKEN, &no, sizeof no}};
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
  return check(signer,
               signer.f->C_GenerateKeyPair(signer.session, &mechanism, publicTemplate, 4,
                                           privateTemplate, 2, &publicKey, &signer.key),
               "C_GenerateKeyPair");
}

// Signatures per second for about `seconds`; -1 when one failed.
double rate(const Signer& signer, double seconds) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  // A SHA-256 DigestInfo's length: what a signing client hands over.
  unsigned char data[51];
  for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long count = 0;
  while (Clock::now() < deadline) {
    unsigned char signature[128];
    CK_ULONG length = sizeof signature;
    if (signer.f->C_SignInit(signer.session, &mechanism, signer.key) != CKR_OK ||
        signer.f->C_Sign(signer.session, data, sizeof data, signature, &length) != CKR_OK ||
        length != sizeof signature) {
      std::fprintf(stderr, "softhsm_bench: %s: a signature failed\n", signer.name);
      return -1;
    }
    ++count;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: softhsm_bench MODULE PIN SOFTHSM-MODULE SOFTHSM-PIN "
                 "(through run_softhsm_bench.sh)\n");
    return 2;
  }
  Signer card{"virtual card"}, softhsm{"SoftHSM2"};
  if (!open_module(argv[1], argv[2], card) || !find_key(card)) return 1;
  if (!open_module(argv[3], argv[4], softhsm) || !generate_key(softhsm)) return 1;

  std::printf("processor: %s (%s, family %s, model %s)\n", bench::ProcessorName().c_str(),
              cpu_field("vendor_id").c_str(), cpu_field("cpu family").c_str(),
              cpu_field("model\t").c_str());
  std::printf("RSA-1024 CKM_RSA_PKCS signatures per second, one thread, 1 s a round\n");
  std::printf("round  virtual card  SoftHSM2  ratio\n");
  double bestCard = 0, bestSoftHsm = 0;
  for (int round = 1; round <= 7; ++round) {
    const double ours = rate(card, 1.0);
    const double theirs = rate(softhsm, 1.0);
    if (ours < 0 || theirs < 0) return 1;
    if (ours > bestCard) bestCard = ours;
    if (theirs > bestSoftHsm) bestSoftHsm = theirs;
    std::printf("%5d  %12.0f  %8.0f  %5.2f\n", round, ours, theirs, ours / theirs);
  }
  std::printf("best: virtual card %.0f, SoftHSM2 %.0f, ratio %.2f (goal: at least 1.00)\n",
              bestCard, bestSoftHsm, bestCard / bestSoftHsm);
  card.f->C_Finalize(nullptr);
  softhsm.f->C_Finalize(nullptr);
  return bestCard >= bestSoftHsm ? 0 : 2;
}
