/*
 * Finds the card library at run time and fills a table of function pointers from it. Loading tries
 * the folder that holds this very code, then the platform's search, and binds the exports one by
 * one; a single missing export closes the library again. The table is therefore either complete
 * with its handle set, or entirely null. The pointers are valid only until the unload call.
 */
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

void* open_library() {
  std::string beside = own_folder();
  if (!beside.empty()) {
    beside += kLibraryName;
    // The altered search path makes the library's own dependencies resolve from its folder too.
    HMODULE h = LoadLibraryExA(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (h != nullptr) return reinterpret_cast<void*>(h);
  }
  // Then the application's and the system's folders, never the current
  // directory, where a planted VELKOR4.dll would otherwise be loaded.
  return reinterpret_cast<void*>(LoadLibraryExA(
      kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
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

void* open_library() {
  std::string beside = own_folder();
  if (!beside.empty()) {
    beside += kLibraryName;
    // RTLD_NOW makes unresolved symbols fail here, where the fallback can still run, rather than
    // at a later call.
    void* h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h != nullptr) return h;
  }
  return dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
}

void* symbol(void* handle, const char* name) { return dlsym(handle, name); }

void close_library(void* handle) { dlclose(handle); }
#endif

// Fn is deduced from the field, so the cast is unchecked: the name must match the field's declared
// function.
template <typename Fn>
bool bind(void* handle, const char* name, Fn& out) {
  void* address = symbol(handle, name);
  out = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

}  // namespace

bool load_card_library(CardLibrary& library) {
  // This drops an earlier handle without closing it, so unload a loaded table first.
  library = CardLibrary{};
  void* handle = open_library();
  if (handle == nullptr) return false;
  bool ok = bind(handle, "InitComPort", library.init_com_port) &&
            bind(handle, "CloseCom", library.close_com) &&
            bind(handle, "ReadID", library.read_id) && bind(handle, "ReadCER", library.read_cer) &&
            bind(handle, "SignData", library.sign_data) &&
            bind(handle, "VerifyPasswd", library.verify_passwd) &&
            bind(handle, "FAModifyPasswd", library.fa_modify_passwd) &&
            bind(handle, "GetDllList", library.get_dll_list);
  if (!ok) {
    close_library(handle);
    library = CardLibrary{};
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
