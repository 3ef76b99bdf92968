/* A PKCS#11 module for the bridge's tests: SoftHSM (or the module named by
   VELKOR_TEST_TOKEN_MODULE) as it is, except that the token reports the state
   of its user PIN that the file named by VELKOR_TEST_TOKEN_PIN_STATE holds:
   "locked" (CKF_USER_PIN_LOCKED, and C_Login of the user answers
   CKR_PIN_LOCKED) or "final" (CKF_USER_PIN_FINAL_TRY); SoftHSM itself never
   locks a PIN, so this stands for a token that does. With
   VELKOR_TEST_TOKEN_NO_DATA set it also refuses to create data objects, as
   tokens without room for them do; with VELKOR_TEST_TOKEN_LOGIN_REQUIRED set
   it lets only a logged-in user create objects, as most real tokens do;
   with VELKOR_TEST_TOKEN_DEVICE_ERROR set every data object it is asked to
   create fails with CKR_DEVICE_ERROR; with VELKOR_TEST_TOKEN_RACE set each
   data object is made twice, as when another machine writes the same
   generation at the same moment. VELKOR_TEST_TOKEN_SERIAL, when set,
   is the serial number of every token (a blank one for all, as a TPM's
   module reports), and C_Finalize appends a line to the file named by
   VELKOR_TEST_TOKEN_FINALIZE_LOG. */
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

static int Set(const char* name) {
  const char* value = getenv(name);
  return value != NULL && value[0] != '\0';
}

static CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  CK_RV rv = Inner->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  info->flags |= ReportedFlags();
  const char* serial = getenv("VELKOR_TEST_TOKEN_SERIAL");
  if (serial != NULL) {
    size_t length = strlen(serial);
    if (length > sizeof(info->serialNumber)) length = sizeof(info->serialNumber);
    memset(info->serialNumber, ' ', sizeof(info->serialNumber));
    memcpy(info->serialNumber, serial, length);
  }
  return rv;
}

static CK_RV Finalize(CK_VOID_PTR reserved) {
  const char* path = getenv("VELKOR_TEST_TOKEN_FINALIZE_LOG");
  FILE* log = path != NULL ? fopen(path, "a") : NULL;
  if (log != NULL) {
    fputs("C_Finalize\n", log);
    fclose(log);
  }
  return Inner->C_Finalize(reserved);
}

static int UserLoggedIn(CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info;
  if (Inner->C_GetSessionInfo(session, &info) != CKR_OK) return 0;
  return info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RO_USER_FUNCTIONS;
}

static CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                   CK_ULONG length) {
  if (user == CKU_USER && (ReportedFlags() & CKF_USER_PIN_LOCKED) != 0) return CKR_PIN_LOCKED;
  return Inner->C_Login(session, user, pin, length);
}

static CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                          CK_OBJECT_HANDLE_PTR object) {
  if (Set("VELKOR_TEST_TOKEN_LOGIN_REQUIRED") && !UserLoggedIn(session)) {
    return CKR_USER_NOT_LOGGED_IN;
  }
  for (CK_ULONG i = 0; i < count; ++i) {
    if (attributes[i].type == CKA_CLASS && attributes[i].ulValueLen == sizeof(CK_OBJECT_CLASS) &&
        *(const CK_OBJECT_CLASS*)attributes[i].pValue == CKO_DATA) {
      if (Set("VELKOR_TEST_TOKEN_NO_DATA")) return CKR_TEMPLATE_INCONSISTENT;
      if (Set("VELKOR_TEST_TOKEN_DEVICE_ERROR")) return CKR_DEVICE_ERROR;
      CK_OBJECT_HANDLE twin;
      if (Set("VELKOR_TEST_TOKEN_RACE")) Inner->C_CreateObject(session, attributes, count, &twin);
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
    Reporting.C_Finalize = Finalize;
  }
  *list = &Reporting;
  return CKR_OK;
}
