/* A process that uses the token module itself and the bridge beside it:
     own-session-probe login TOKEN-MODULE LABEL PIN BRIDGE DEVICE
       logs in on its own session, then has the bridge check a wrong PIN
       and the right one on DEVICE (served by that token); prints the
       bridge's answers and whether its own session is still logged in.
     own-session-probe unload BRIDGE DEVICE
       opens DEVICE and unloads the bridge with it still open.
     own-session-probe exit BRIDGE DEVICE
       opens DEVICE and ends the process with it still open.
     own-session-probe follow BRIDGE DEVICE OTHER-LOCK-FOLDER
       keeps DEVICE open while a child process changes byte 0 of its TM
       data, first as a process of this machine, then as one of another
       machine (another lock folder); prints what it reads after each. */
#include <dlfcn.h>
#include <stdint.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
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
typedef uint32_t (*ReadEntry)(uint32_t, uint32_t*, uint8_t*, uint32_t);
typedef uint32_t (*WriteEntry)(uint32_t, uint32_t, uint32_t, uint32_t);

/* Byte 0 of the device's TM data, or -1. */
static int TmByte(ReadEntry read, uint32_t device) {
  uint8_t data[16];
  uint32_t length = 0;
  if (read(0, &length, data, device) != '1' || length == 0) return -1;
  return data[0];
}

/* A child of fork opens the device itself and sets TM byte 0. */
static int ChildSets(OpenEntry open, WriteEntry write, CloseEntry close, uint32_t device,
                     int value, const char* lockFolder) {
  pid_t child = fork();
  if (child == 0) {
    uint32_t mode = 2;
    if (lockFolder != NULL) setenv("VELKOR4_BRIDGE_LOCK_DIR", lockFolder, 1);
    int ok = open(device, &mode) == '1' && write(0, (uint32_t)value, 0, device) == '1';
    close(device);
    _exit(ok ? 0 : 1);
  }
  int status = 1;
  waitpid(child, &status, 0);
  return status == 0;
}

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
  if (argc == 5 && strcmp(argv[1], "follow") == 0) {
    void* bridge = Load(argv[2]);
    uint32_t device = (uint32_t)atoi(argv[3]);
    OpenEntry open = (OpenEntry)dlsym(bridge, "InitCommA");
    CloseEntry close = (CloseEntry)dlsym(bridge, "closecom");
    ReadEntry read = (ReadEntry)dlsym(bridge, "readACdata");
    WriteEntry write = (WriteEntry)dlsym(bridge, "writeACdata");
    if (open == NULL || close == NULL || read == NULL || write == NULL) return 2;
    printf("open: %c\n", (char)open(device, &mode));
    int before = TmByte(read, device);
    printf("before: %d\n", before);
    int here = (before + 1) & 0xff, elsewhere = (before + 2) & 0xff;
    if (!ChildSets(open, write, close, device, here, NULL)) return 1;
    printf("after a change on this machine: %d (set %d)\n", TmByte(read, device), here);
    if (!ChildSets(open, write, close, device, elsewhere, argv[4])) return 1;
    struct timespec pause = {1, 200000000};
    nanosleep(&pause, NULL);
    printf("after a change elsewhere, a second later: %d (set %d)\n", TmByte(read, device),
           elsewhere);
    close(device);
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
