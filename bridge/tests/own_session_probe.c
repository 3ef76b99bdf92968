/* A process that uses the token module itself and the bridge beside it:
     own-session-probe login TOKEN-MODULE LABEL PIN BRIDGE DEVICE
       logs in on its own session, then has the bridge check a wrong PIN
       and the right one on DEVICE (served by that token); prints the
       bridge's answers and whether its own session is still logged in.
     own-session-probe unload BRIDGE DEVICE
       opens DEVICE and unloads the bridge with it still open.
     own-session-probe exit BRIDGE DEVICE
       opens DEVICE and ends the process with it still open. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "p11-kit/pkcs11.h"

typedef struct {
  uint8_t length;
  const uint8_t* data;
} Passphrase;
typedef uint32_t (*OpenEntry)(uint32_t, uint32_t*);
typedef uint32_t (*CloseEntry)(uint32_t);
typedef uint32_t (*VerifyEntry)(const Passphrase*, uint32_t, void*, uint32_t);

static void* Load(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    exit(2);
  }
  return module;
}

static CK_SESSION_HANDLE OwnLogin(const char* path, const char* label, const char* pin,
                                  CK_FUNCTION_LIST_PTR* functions) {
  CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(Load(path), "C_GetFunctionList");
  CK_FUNCTION_LIST_PTR f = NULL;
  if (get == NULL || get(&f) != CKR_OK || f->C_Initialize(NULL) != CKR_OK) exit(2);
  CK_SLOT_ID slots[64];
  CK_ULONG count = 64;
  if (f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) exit(2);
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    size_t length = strlen(label);
    if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK || memcmp(info.label, label, length) != 0 ||
        (length < sizeof(info.label) && info.label[length] != ' ')) {
      continue;
    }
    CK_SESSION_HANDLE session;
    if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK ||
        f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin)) != CKR_OK) {
      exit(2);
    }
    *functions = f;
    return session;
  }
  exit(2);
}

static const char* State(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info;
  if (f->C_GetSessionInfo(session, &info) != CKR_OK) return "gone";
  return info.state == CKS_RO_USER_FUNCTIONS ? "logged in" : "logged out";
}

int main(int argc, char** argv) {
  uint32_t mode = 2;
  if (argc == 7 && strcmp(argv[1], "login") == 0) {
    CK_FUNCTION_LIST_PTR f = NULL;
    CK_SESSION_HANDLE own = OwnLogin(argv[2], argv[3], argv[4], &f);
    void* bridge = Load(argv[5]);
    uint32_t device = (uint32_t)atoi(argv[6]);
    OpenEntry open = (OpenEntry)dlsym(bridge, "InitCommA");
    CloseEntry close = (CloseEntry)dlsym(bridge, "closecom");
    VerifyEntry verify = (VerifyEntry)dlsym(bridge, "verifypassphrase");
    if (open == NULL || close == NULL || verify == NULL) return 2;
    const uint8_t wrong[] = "000000";
    Passphrase wrongPin = {6, wrong};
    Passphrase rightPin = {(uint8_t)strlen(argv[4]), (const uint8_t*)argv[4]};
    printf("open: %c\n", (char)open(device, &mode));
    printf("wrong PIN: %c\n", (char)verify(&wrongPin, 0, NULL, device));
    printf("own session after the wrong PIN: %s\n", State(f, own));
    printf("right PIN: %c\n", (char)verify(&rightPin, 0, NULL, device));
    printf("close: %u\n", close(device));
    printf("own session at the end: %s\n", State(f, own));
    return 0;
  }
  if (argc == 4 && (strcmp(argv[1], "unload") == 0 || strcmp(argv[1], "exit") == 0)) {
    void* bridge = Load(argv[2]);
    OpenEntry open = (OpenEntry)dlsym(bridge, "InitCommA");
    if (open == NULL) return 2;
    printf("open: %c\n", (char)open((uint32_t)atoi(argv[3]), &mode));
    fflush(stdout);
    if (strcmp(argv[1], "unload") == 0) {
      printf("unloaded: %s\n", dlclose(bridge) == 0 ? "yes" : "no");
      printf("still mapped: %s\n",
             dlopen(argv[2], RTLD_NOW | RTLD_NOLOAD) != NULL ? "yes" : "no");
    }
    return 0;
  }
  return 2;
}
