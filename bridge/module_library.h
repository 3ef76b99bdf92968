// A token's PKCS#11 module as a loaded library: opened by its absolute path
// only (never searched for, nor taken from the current directory), its
// symbols looked up, and closed again.
#pragma once

#include <string>

namespace bridge {

// The library, or null when it cannot be loaded.
void* OpenModuleLibrary(const std::string& path);
// Why the last OpenModuleLibrary failed, for a line on standard error.
std::string ModuleLibraryFault(const std::string& path);
void* ModuleSymbol(void* library, const char* name);
void CloseModuleLibrary(void* library);

}  // namespace bridge
