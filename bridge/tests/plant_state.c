/* Plants a data object of the bridge's application on a token, as anyone
   who may open the token without its PIN could, for the bridge's test:
     plant-state MODULE LABEL top    a copy of the newest state with the
                                     highest generation there is
     plant-state MODULE LABEL edge   a copy with the highest generation the
                                     bridge takes
     plant-state MODULE LABEL huge   64 MiB that are no state at all
   Each one is made so that it cannot be destroyed (CKA_DESTROYABLE false).
   Prints the number of state objects on the token afterwards. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "p11-kit/pkcs11.h"

static const char kApplication[] = "velkor4-bridge";
static const char kLabel[] = "velkor4-bridge card";

static CK_FUNCTION_LIST_PTR F;
static CK_SESSION_HANDLE Session;

static int OpenToken(const char* label) {
  CK_SLOT_ID slots[64];
  CK_ULONG count = 64;
  if (F->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) return 0;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    if (F->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    size_t length = strlen(label);
    if (length > sizeof(info.label) || memcmp(info.label, label, length) != 0) continue;
    if (length < sizeof(info.label) && info.label[length] != ' ') continue;
    return F->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &Session) ==
           CKR_OK;
  }
  return 0;
}

/* The state objects: their number, and the value of the one with the
   highest generation (malloc'd) in newest. */
static CK_ULONG States(unsigned char** newest, CK_ULONG* newestLength) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                           {CKA_LABEL, (void*)kLabel, sizeof(kLabel) - 1},
                           {CKA_APPLICATION, (void*)kApplication, sizeof(kApplication) - 1}};
  CK_OBJECT_HANDLE objects[64];
  CK_ULONG count = 0;
  F->C_FindObjectsInit(Session, search, 3);
  F->C_FindObjects(Session, objects, 64, &count);
  F->C_FindObjectsFinal(Session);
  *newest = NULL;
  uint64_t best = 0;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE value = {CKA_VALUE, NULL, 0};
    if (F->C_GetAttributeValue(Session, objects[i], &value, 1) != CKR_OK || value.ulValueLen < 8 ||
        value.ulValueLen > 16 * 1024 * 1024) {
      continue;
    }
    unsigned char* bytes = malloc(value.ulValueLen);
    value.pValue = bytes;
    F->C_GetAttributeValue(Session, objects[i], &value, 1);
    uint64_t generation = 0;
    for (int b = 0; b < 8; ++b) generation = (generation << 8) | bytes[b];
    if (*newest == NULL || generation > best) {
      free(*newest);
      *newest = bytes;
      *newestLength = value.ulValueLen;
      best = generation;
    } else {
      free(bytes);
    }
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  CK_C_GetFunctionList get = module ? (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList") : NULL;
  if (get == NULL || get(&F) != CKR_OK || F->C_Initialize(NULL) != CKR_OK) return 2;
  if (!OpenToken(argv[2])) return 2;
  unsigned char* value = NULL;
  CK_ULONG length = 0;
  States(&value, &length);
  if (strcmp(argv[3], "huge") == 0) {
    free(value);
    length = 64ul * 1024 * 1024;
    value = malloc(length);
    memset(value, 0x5a, length);
  } else if (value == NULL) {
    fprintf(stderr, "plant-state: no state to copy\n");
    return 1;
  } else if (strcmp(argv[3], "top") == 0) {
    memset(value, 0xff, 8);
  } else if (strcmp(argv[3], "edge") == 0) {
    const unsigned char edge[8] = {0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    memcpy(value, edge, 8);
  } else {
    return 2;
  }
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE object[] = {
      {CKA_CLASS, &dataClass, sizeof(dataClass)},
      {CKA_TOKEN, &yes, sizeof(yes)},
      {CKA_PRIVATE, &no, sizeof(no)},
      {CKA_DESTROYABLE, &no, sizeof(no)},
      {CKA_LABEL, (void*)kLabel, sizeof(kLabel) - 1},
      {CKA_APPLICATION, (void*)kApplication, sizeof(kApplication) - 1},
      {CKA_VALUE, value, length},
  };
  CK_OBJECT_HANDLE made;
  CK_RV rv = F->C_CreateObject(Session, object, sizeof(object) / sizeof(object[0]), &made);
  free(value);
  if (rv != CKR_OK) {
    fprintf(stderr, "plant-state: C_CreateObject: 0x%lx\n", (unsigned long)rv);
    return 1;
  }
  printf("states: %lu\n", (unsigned long)States(&value, &length));
  free(value);
  F->C_CloseSession(Session);
  F->C_Finalize(NULL);
  return 0;
}
