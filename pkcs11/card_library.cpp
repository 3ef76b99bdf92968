#include "pkcs11/card_library.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace p11 {
namespace {

#if defined(_WIN32)
constexpr const char kLibraryName[] = "VELKOR4.dll";

std::string own_folder() {
  HMODULE self = nullptr;
  // The function's own address identifies the module that contains this code, which need not be
  // the program's executable. The reference count stays unchanged, so there is nothing to release.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&own_folder), &self)) {
    return {};
  }
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  // A result equal to the buffer size means a truncated path, which would name the wrong folder.
  if (n == 0 || n >= MAX_PATH) return {};
  std::string folder(path, n);
  std::string::size_type cut = folder.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

std::string last_error() {
  char text[256] = {};
  DWORD code = GetLastError();
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  return n == 0 ? "error " + std::to_string(code) : std::string(text, n);
}

void* open_path(const std::string& path, std::string& error) {
  HMODULE h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (h == nullptr) error = last_error();
  return reinterpret_cast<void*>(h);
}

// Then the application's and the system's folders, never the current
// directory, where a planted VELKOR4.dll would otherwise be loaded.
void* open_by_name(std::string& error) {
  HMODULE h = LoadLibraryExA(kLibraryName, nullptr,
                             LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (h == nullptr) error = last_error();
  return reinterpret_cast<void*>(h);
}

void* symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
// The name applications link against: the soname of this major version.
constexpr const char kLibraryName[] = "libvelkor4.so.1";

std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string folder(info.dli_fname);
  std::string::size_type cut = folder.rfind('/');
  return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

void* open_path(const std::string& path, std::string& error) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) error = dlerror();
  return h;
}

void* open_by_name(std::string& error) { return open_path(kLibraryName, error); }

void* symbol(void* handle, const char* name) { return dlsym(handle, name); }

void close_library(void* handle) { dlclose(handle); }
#endif

// The folder above a folder ("/a/b/" gives "/a/"); empty at the top.
std::string parent_folder(const std::string& folder) {
  if (folder.size() < 2) return {};
  std::string::size_type cut = folder.find_last_of("\\/", folder.size() - 2);
  return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

// Beside the module, in its parent folder, then by name; `tried` collects
// each place and its loader's answer.
void* open_library(std::string& tried) {
  std::string folder = own_folder();
  const std::string places[] = {folder, parent_folder(folder)};
  for (const std::string& place : places) {
    if (place.empty()) continue;
    std::string error;
    void* h = open_path(place + kLibraryName, error);
    if (h != nullptr) return h;
    tried += place + kLibraryName + " (" + error + "); ";
  }
  std::string error;
  void* h = open_by_name(error);
  if (h == nullptr) tried += std::string("the loader's search path (") + error + ")";
  return h;
}

// Fn is deduced from the field, so the cast is unchecked: the name must match the field's declared
// function.
template <typename Fn>
bool bind(void* handle, const char* name, Fn& out) {
  void* address = symbol(handle, name);
  out = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

}  // namespace

bool load_card_library(CardLibrary& library, std::string& message) {
  library = CardLibrary{};
  std::string tried;
  void* handle = open_library(tried);
  if (handle == nullptr) {
    message = std::string("cannot load ") + kLibraryName + ": tried " + tried;
    return false;
  }
  const char* missing = nullptr;
  auto need = [&](const char* name, auto& out) {
    if (missing == nullptr && !bind(handle, name, out)) missing = name;
  };
  need("InitComPort", library.init_com_port);
  need("CloseCom", library.close_com);
  need("ReadID", library.read_id);
  need("ReadCER", library.read_cer);
  need("WriteCER", library.write_cer);
  need("GenerateRSAKey", library.generate_rsa_key);
  need("WritePublickey", library.write_public_key);
  need("PublicDecryptUsePKFile", library.public_decrypt_use_pk_file);
  need("SignData", library.sign_data);
  need("VerifyPasswd", library.verify_passwd);
  need("FAModifyPasswd", library.fa_modify_passwd);
  need("GetDllList", library.get_dll_list);
  if (missing != nullptr) {
    close_library(handle);
    library = CardLibrary{};
    message = std::string("the loaded ") + kLibraryName + " lacks the export " + missing;
    return false;
  }
  library.handle = handle;
  return true;
}

// An empty table is accepted, so a repeated call does no harm.
void unload_card_library(CardLibrary& library) {
  if (library.handle != nullptr) close_library(library.handle);
  library = CardLibrary{};
}

}  // namespace p11
