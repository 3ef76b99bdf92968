/* A program of the kind that runs with raised rights (the test installs it
   setuid root and runs it as another account): it loads one of our modules
   by its absolute path and uses it as such a program would, printing what
   it got, so that the test can tell which of the caller's variables the
   module honoured.
     raised-rights-probe bridge MODULE   VelkorBridgeToken(0), then InitCommA(9)
     raised-rights-probe pkcs11 MODULE   C_Initialize
     raised-rights-probe sim MODULE      InitCommA(0) and erasedf(0) */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "p11-kit/pkcs11.h"

typedef uint32_t (*TokenEntry)(uint32_t, char*, uint32_t);
typedef uint32_t (*OpenEntry)(uint32_t, uint32_t*);
typedef uint32_t (*DeviceEntry)(uint32_t);

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  uint32_t mode = 2;
  if (strcmp(argv[1], "bridge") == 0) {
    TokenEntry token = (TokenEntry)dlsym(module, "VelkorBridgeToken");
    OpenEntry open = (OpenEntry)dlsym(module, "InitCommA");
    if (token == NULL || open == NULL) return 2;
    char named[512] = "";
    uint32_t result = token(0, named, sizeof(named));
    printf("device 0: %c %s\n", (char)result, named);
    printf("device 9: %c\n", (char)open(9, &mode));
  } else if (strcmp(argv[1], "pkcs11") == 0) {
    CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR functions = NULL;
    if (get == NULL || get(&functions) != CKR_OK) return 2;
    CK_RV rv = functions->C_Initialize(NULL);
    printf("C_Initialize: 0x%lx\n", (unsigned long)rv);
    if (rv == CKR_OK) functions->C_Finalize(NULL);
  } else if (strcmp(argv[1], "sim") == 0) {
    OpenEntry open = (OpenEntry)dlsym(module, "InitCommA");
    DeviceEntry erase = (DeviceEntry)dlsym(module, "erasedf");
    if (open == NULL || erase == NULL) return 2;
    printf("InitCommA: %c\n", (char)open(0, &mode));
    printf("erasedf: %c\n", (char)erase(0));
  } else {
    return 2;
  }
  return 0;
}
