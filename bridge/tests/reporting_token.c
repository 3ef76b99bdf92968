/* A PKCS#11 module for the bridge's tests: SoftHSM (or the module named by
   VELKOR_TEST_TOKEN_MODULE) as it is, except that the token reports the state
   of its user PIN that the file named by VELKOR_TEST_TOKEN_PIN_STATE holds:
   "locked" (CKF_USER_PIN_LOCKED, and C_Login of the user answers
   CKR_PIN_LOCKED) or "final" (CKF_USER_PIN_FINAL_TRY); SoftHSM itself never
   locks a PIN, so this stands for a token that does. With
   VELKOR_TEST_TOKEN_NO_DATA set it also refuses to create data objects, as
   tokens without room for them do. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "p11-kit/pkcs11.h"

static CK_FUNCTION_LIST Reporting;
static CK_FUNCTION_LIST_PTR Inner;

static CK_FLAGS ReportedFlags(void) {
  const char* path = getenv("VELKOR_TEST_TOKEN_PIN_STATE");
  char state[16] = {0};
  FILE* file = path != NULL ? fopen(path, "r") : NULL;
  if (file == NULL) return 0;
  size_t got = fread(state, 1, sizeof(state) - 1, file);
  fclose(file);
  state[got] = '\0';
  if (strncmp(state, "locked", 6) == 0) return CKF_USER_PIN_LOCKED;
  if (strncmp(state, "final", 5) == 0) return CKF_USER_PIN_FINAL_TRY;
  return 0;
}

static CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  CK_RV rv = Inner->C_GetTokenInfo(slot, info);
  if (rv == CKR_OK) info->flags |= ReportedFlags();
  return rv;
}

static CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                   CK_ULONG length) {
  if (user == CKU_USER && (ReportedFlags() & CKF_USER_PIN_LOCKED) != 0) return CKR_PIN_LOCKED;
  return Inner->C_Login(session, user, pin, length);
}

static CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                          CK_OBJECT_HANDLE_PTR object) {
  const char* noData = getenv("VELKOR_TEST_TOKEN_NO_DATA");
  for (CK_ULONG i = 0; noData != NULL && noData[0] != '\0' && i < count; ++i) {
    if (attributes[i].type == CKA_CLASS && attributes[i].ulValueLen == sizeof(CK_OBJECT_CLASS) &&
        *(const CK_OBJECT_CLASS*)attributes[i].pValue == CKO_DATA) {
      return CKR_TEMPLATE_INCONSISTENT;
    }
  }
  return Inner->C_CreateObject(session, attributes, count, object);
}

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (list == NULL) return CKR_ARGUMENTS_BAD;
  if (Inner == NULL) {
    const char* path = getenv("VELKOR_TEST_TOKEN_MODULE");
    void* module =
        dlopen(path != NULL ? path : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    if (get == NULL || get(&Inner) != CKR_OK) return CKR_GENERAL_ERROR;
    Reporting = *Inner;
    Reporting.C_GetTokenInfo = GetTokenInfo;
    Reporting.C_Login = Login;
    Reporting.C_CreateObject = CreateObject;
  }
  *list = &Reporting;
  return CKR_OK;
}
