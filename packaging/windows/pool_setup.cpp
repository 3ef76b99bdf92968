// velkor4-pool: the installer's helper for the random pool on Windows. The
// pool file tempR.txt lives in the system folder, where ordinary users may
// not create files; the installer runs this helper with the rights it has:
//   velkor4-pool create   creates tempR.txt with 16 random bytes unless it
//                         is there, and gives it an access list that lets
//                         the machine's users modify it (SYSTEM and
//                         Administrators full control)
//   velkor4-pool remove   deletes tempR.txt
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
  if (DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return 0;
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
