#include "bridge/module_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace bridge {

void* OpenModuleLibrary(const std::string& path) {
#if defined(_WIN32)
  // The DLLs the module needs are looked for in its own folder first (a
  // token ships its runtime beside it), not in the application's.
  return reinterpret_cast<void*>(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

std::string ModuleLibraryFault(const std::string& path) {
#if defined(_WIN32)
  return path + ": does not load (error " + std::to_string(GetLastError()) + ")";
#else
  const char* why = dlerror();
  return why != nullptr ? std::string(why) : path + ": the module does not load";
#endif
}

void* ModuleSymbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

void CloseModuleLibrary(void* library) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

}  // namespace bridge
