// velkor4-pool: the installer's helper for the random pool on Windows. The
// pool file tempR.txt lives in the system folder, where ordinary users may
// not create files; the installer runs this helper with the rights it has:
//   velkor4-pool create   creates tempR.txt with 16 random bytes unless it
//                         is there, and gives it an access list that lets
//                         the machine's users modify it (SYSTEM and
//                         Administrators full control); a pool path that is
//                         not a regular file (a folder, a link) is refused.
//                         A pool it created is recorded in the registry.
//   velkor4-pool remove   deletes tempR.txt if the record says the product
//                         created it; a pool that was there before (another
//                         product's or installer's) stays
//   velkor4-pool show     prints its size and access list (SDDL)
// Exit status 0 on success, 1 on failure (the installer then rolls back).
#include <windows.h>
// windows.h first: these need its types.
#include <bcrypt.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPoolBytes = 16;
// Protected DACL: SYSTEM and Administrators full control, Builtin Users
// modify (read, write, execute, delete).
constexpr const char* kPoolAccess = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)";

// Where the installer records that it created the pool (the 32-bit view).
constexpr const char* kRecordKey = "SOFTWARE\\VELKOR4";
constexpr const char* kRecordValue = "PoolCreated";

bool RecordCreated() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  DWORD one = 1;
  bool ok = RegSetValueExA(key, kRecordValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                           sizeof(one)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool CreatedHere() {
  DWORD value = 0, size = sizeof(value);
  return RegGetValueA(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue, RRF_RT_REG_DWORD, nullptr,
                      &value, &size) == ERROR_SUCCESS &&
         value == 1;
}

void ForgetCreated() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, kRecordValue);
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRecordKey);  // only when nothing else is in it
}

// What stands at the pool's path other than a regular file, or nullptr.
const char* NotARegularFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "a link";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a folder";
  return nullptr;
}

std::string PoolPath() {
  char folder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(folder) + "\\tempR.txt";
}

bool SetPoolAccess(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kPoolAccess, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  bool ok = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return ok;
}

int Create(const std::string& path) {
  // Every program would get the library's fill bytes from a pool that is
  // not a file: the install fails instead, and is rolled back.
  if (const char* kind = NotARegularFile(path)) {
    std::fprintf(stderr,
                 "velkor4-pool: %s is %s, not the random pool file: remove it and install "
                 "again\n",
                 path.c_str(), kind);
    return 1;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    unsigned char bytes[kPoolBytes];
    DWORD written = 0;
    bool ok = BCryptGenRandom(nullptr, bytes, kPoolBytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 &&
              WriteFile(file, bytes, kPoolBytes, &written, nullptr) && written == kPoolBytes &&
              FlushFileBuffers(file);
    SecureZeroMemory(bytes, sizeof(bytes));
    CloseHandle(file);
    if (!ok) {
      DeleteFileA(path.c_str());
      std::fprintf(stderr, "velkor4-pool: cannot write %s\n", path.c_str());
      return 1;
    }
    if (!RecordCreated()) {
      DeleteFileA(path.c_str());
      std::fprintf(stderr, "velkor4-pool: cannot record the pool in the registry (HKLM\\%s)\n",
                   kRecordKey);
      return 1;
    }
  } else if (GetLastError() != ERROR_FILE_EXISTS) {
    std::fprintf(stderr, "velkor4-pool: cannot create %s (error %lu)\n", path.c_str(),
                 GetLastError());
    return 1;
  }
  // A pool kept from before (an upgrade) keeps its bytes and gets the list.
  if (!SetPoolAccess(path)) {
    std::fprintf(stderr, "velkor4-pool: cannot set the access list of %s (error %lu)\n",
                 path.c_str(), GetLastError());
    return 1;
  }
  return 0;
}

int Remove(const std::string& path) {
  // Only a pool that this product created; one that was there before stays.
  if (!CreatedHere()) return 0;
  if (NotARegularFile(path) != nullptr) {
    std::fprintf(stderr, "velkor4-pool: %s is no longer a file; left as it is\n", path.c_str());
    ForgetCreated();
    return 1;
  }
  if (DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) {
    ForgetCreated();
    return 0;
  }
  std::fprintf(stderr, "velkor4-pool: cannot delete %s (error %lu)\n", path.c_str(),
               GetLastError());
  return 1;
}

int Show(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    std::printf("pool: %s missing\n", path.c_str());
    return 1;
  }
  std::printf("pool: %s\nsize: %lu\n", path.c_str(), data.nFileSizeLow);
  DWORD needed = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  char* sddl = nullptr;
  if (needed != 0 &&
      GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &buffer[0], needed, &needed) &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(&buffer[0], SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &sddl,
                                                           nullptr)) {
    std::printf("access: %s\n", sddl);
    LocalFree(sddl);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = PoolPath();
  if (argc != 2 || path.empty()) {
    std::fprintf(stderr, "usage: velkor4-pool create|remove|show\n");
    return 1;
  }
  if (std::strcmp(argv[1], "create") == 0) return Create(path);
  if (std::strcmp(argv[1], "remove") == 0) return Remove(path);
  if (std::strcmp(argv[1], "show") == 0) return Show(path);
  std::fprintf(stderr, "usage: velkor4-pool create|remove|show\n");
  return 1;
}
