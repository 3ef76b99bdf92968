// A Win32 client of velkor4-pkcs11.dll: loads it, takes its function list,
// logs in on the first token and signs a file with CKM_SHA256_RSA_PKCS,
// then has the module verify the signature. OpenSSL checks the signature
// file afterwards (run_tests.sh).
//
// usage: velkor4_pkcs11_win32_client MODULE.dll PIN DATA-FILE SIGNATURE-FILE
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace {

// The standard's Windows layout: structures packed to 1 byte, so that the
// flags of CK_INFO follow its 34 bytes of version and manufacturer at once.
static_assert(offsetof(CK_INFO, flags) == 34, "PKCS#11 structures must be packed to 1 byte");

// Always returns 1, so that main can report and leave in one statement. The number is not always a
// CK_RV: callers also pass a Win32 error, an object count, or 0 when there is no code to show.
int fail(const char* what, CK_RV rv) {
  std::printf("FAILED: %s returned 0x%lx\n", what, static_cast<unsigned long>(rv));
  return 1;
}

// Appends to out, so the caller passes an empty vector. An empty file counts as read and leaves
// out empty; false means the file could not be opened.
bool read_all(const char* path, std::vector<unsigned char>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::printf("usage: %s MODULE.dll PIN DATA-FILE SIGNATURE-FILE\n", argv[0]);
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) return fail("LoadLibrary", GetLastError());
  auto get = reinterpret_cast<CK_C_GetFunctionList>(
      reinterpret_cast<void*>(GetProcAddress(module, "C_GetFunctionList")));
  if (get == nullptr) return fail("GetProcAddress(C_GetFunctionList)", 0);
  CK_FUNCTION_LIST_PTR f = nullptr;
  CK_RV rv = get(&f);
  if (rv != CKR_OK) return fail("C_GetFunctionList", rv);
  CK_C_INITIALIZE_ARGS args{};
  // Tells the module that it may use the system's own locks; the mutex callbacks stay null from
  // the initialiser above.
  args.flags = CKF_OS_LOCKING_OK;

  // An application that initialises and finalises the module again and
  // again, using the token each time (the library and the card module are
  // loaded and unloaded each round): nothing runs out.
  DWORD before = TlsAlloc();
  // The index is given back at once, as only its number matters. The comparison after the rounds
  // relies on TlsAlloc handing out the lowest free index, so indices left taken would push the
  // next answer up.
  TlsFree(before);
  for (int round = 1; round <= 2000; ++round) {
    if ((rv = f->C_Initialize(&args)) != CKR_OK) return fail("C_Initialize (rounds)", rv);
    CK_SESSION_HANDLE session = 0;
    // The session is left open on purpose of the round: C_Finalize has to clean up after it, and
    // the next round starts again from C_Initialize.
    if ((rv = f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) {
      return fail("C_OpenSession (rounds)", rv);
    }
    if ((rv = f->C_Finalize(nullptr)) != CKR_OK) return fail("C_Finalize (rounds)", rv);
  }
  DWORD after = TlsAlloc();
  TlsFree(after);
  // The difference is shown as the code: 7 before and 10 after would print 0x3.
  if (after != before) return fail("2000 C_Initialize/C_Finalize rounds used up thread-local indices", after - before);
  std::printf("rounds: 2000 C_Initialize/C_Finalize, no thread-local index used up\n");

  if ((rv = f->C_Initialize(&args)) != CKR_OK) return fail("C_Initialize", rv);

  CK_INFO info{};
  if ((rv = f->C_GetInfo(&info)) != CKR_OK) return fail("C_GetInfo", rv);
  // PKCS#11 pads this field with blanks to 32 bytes and does not end it with a NUL, so the
  // precision is what stops printf. The token label below is printed the same way for the same
  // reason.
  std::printf("module: %.32s, PKCS#11 %d.%d\n", reinterpret_cast<char*>(info.libraryDescription),
              info.cryptokiVersion.major, info.cryptokiVersion.minor);
  CK_SLOT_ID slot = 0;
  // Goes in as the room in the list, one slot, and comes back as the number of slots with a token.
  // No token is caught by the count check; more than one makes C_GetSlotList itself fail with
  // CKR_BUFFER_TOO_SMALL.
  CK_ULONG count = 1;
  if ((rv = f->C_GetSlotList(CK_TRUE, &slot, &count)) != CKR_OK) return fail("C_GetSlotList", rv);
  if (count != 1) return fail("C_GetSlotList: tokens present", count);
  CK_TOKEN_INFO token{};
  if ((rv = f->C_GetTokenInfo(slot, &token)) != CKR_OK) return fail("C_GetTokenInfo", rv);
  std::printf("token: %.32s\n", reinterpret_cast<char*>(token.label));

  CK_SESSION_HANDLE h = 0;
  if ((rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h)) != CKR_OK) {
    return fail("C_OpenSession", rv);
  }
  CK_ULONG pin_length = static_cast<CK_ULONG>(std::strlen(argv[2]));
  if ((rv = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(argv[2]), pin_length)) !=
      CKR_OK) {
    return fail("C_Login", rv);
  }
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE wanted = {CKA_CLASS, &cls, sizeof cls};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  if ((rv = f->C_FindObjectsInit(h, &wanted, 1)) != CKR_OK) return fail("C_FindObjectsInit", rv);
  if ((rv = f->C_FindObjects(h, &key, 1, &found)) != CKR_OK) return fail("C_FindObjects", rv);
  f->C_FindObjectsFinal(h);
  // The search asked for one handle at most, so this fails only when there is no private key at
  // all.
  if (found != 1) return fail("C_FindObjects: private keys", found);

  std::vector<unsigned char> data;
  if (!read_all(argv[3], data)) return fail("reading the data file", 0);
  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  if ((rv = f->C_SignInit(h, &mechanism, key)) != CKR_OK) return fail("C_SignInit", rv);
  CK_ULONG length = 0;
  // With a null buffer C_Sign only reports the length needed and keeps the operation active, so
  // the second call follows without another C_SignInit. A 2048-bit RSA key would give 256.
  if ((rv = f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &length)) !=
      CKR_OK) {
    return fail("C_Sign (length)", rv);
  }
  std::vector<unsigned char> signature(length);
  // Here length goes in as the buffer's size and comes out as the bytes written; the verification
  // and the file both use that final value.
  if ((rv = f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(),
                      &length)) != CKR_OK) {
    return fail("C_Sign", rv);
  }
  std::printf("signature: %lu bytes\n", static_cast<unsigned long>(length));

  // The search template points at cls, so changing this variable is enough to make the same
  // template look for public keys.
  cls = CKO_PUBLIC_KEY;
  CK_OBJECT_HANDLE public_key = 0;
  f->C_FindObjectsInit(h, &wanted, 1);
  f->C_FindObjects(h, &public_key, 1, &found);
  f->C_FindObjectsFinal(h);
  // The mechanism hashes the data itself, so C_Verify gets the whole file contents, just as C_Sign
  // did.
  if ((rv = f->C_VerifyInit(h, &mechanism, public_key)) != CKR_OK) return fail("C_VerifyInit", rv);
  if ((rv = f->C_Verify(h, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(),
                        length)) != CKR_OK) {
    return fail("C_Verify", rv);
  }
  // Binary mode matters on Windows: in text mode each 0x0A byte of the signature would be written
  // as 0x0D 0x0A.
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr || std::fwrite(signature.data(), 1, length, out) != length) {
    return fail("writing the signature file", 0);
  }
  std::fclose(out);
  f->C_Logout(h);
  f->C_CloseSession(h);
  // Must come before FreeLibrary, since the function list and the code behind it belong to the
  // module and cannot be used once it is unloaded.
  if ((rv = f->C_Finalize(nullptr)) != CKR_OK) return fail("C_Finalize", rv);
  FreeLibrary(module);
  std::printf("signed and verified through the module\n");
  return 0;
}
