#include "tools/module_probe.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/velkor4.h"
#include "include/velkor4_driver.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace velkor_tool {
namespace {

// The module names and entry points, from the driver interface.
constexpr const char* kModuleFiles[] = {VK_DRIVER_MODULE_FILES};
#define VELKOR_TOOL_ENTRY_NAME(name) #name,
constexpr const char* kEntryNames[] = {VK_DRIVER_ENTRY_POINTS(VELKOR_TOOL_ENTRY_NAME)};
#undef VELKOR_TOOL_ENTRY_NAME
constexpr unsigned kEntryCount = sizeof kEntryNames / sizeof kEntryNames[0];
constexpr unsigned kRowCount = sizeof kModuleFiles / sizeof kModuleFiles[0];

std::string Folder(const std::string& path) {
  // Both separators are accepted. "/opt/x/a.so" gives "/opt/x", and a bare file name gives ".".
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

#if defined(_WIN32)
void* Entry(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
#else
void* Entry(void* module, const char* name) { return dlsym(module, name); }
#endif

template <typename Module>
std::string MissingEntries(Module module, const std::string& where) {
  std::string missing;
  unsigned count = 0;
  for (const char* name : kEntryNames) {
    if (Entry(module, name) != nullptr) continue;
    missing += (count++ > 0 ? ", " : "") + std::string(name);
  }
  if (count == 0) {
    return where + " loads and has all " + std::to_string(kEntryCount) +
           " entry points; the library could still not open the port (no memory, or no free "
           "port entry)";
  }
  return where + " loads but lacks " + std::to_string(count) + " of the " +
         std::to_string(kEntryCount) + " driver entry points: " + missing;
}

// The name of another row whose module the library holds as this very
// loaded object, or empty: the loader resolved two files to one module (a
// link, or an object it matched by another name), which the library refuses
// for the second row.
std::string RowSharingModule(const void* module, const std::string& name) {
  // Comparing handles works because the loader returns the same handle for an object that is
  // already loaded. `module` must not be null, or it would match an empty slot.
  const VK_MODULE_SLOT* slots = GetDllList();
  for (unsigned i = 0; slots != nullptr && i < 10; ++i) {
    // The name may fill its whole array without a terminator, so its length is bounded by the
    // array size.
    std::string other(slots[i].name, strnlen(slots[i].name, sizeof slots[i].name));
    if (slots[i].handle == module && other != name) return other;
  }
  return {};
}

std::string SharedModuleText(const std::string& name, const std::string& where,
                             const std::string& other) {
  return name + " (" + where + ") is the module already loaded for " + other +
         ": both names lead to one file or one loaded object, so the library refuses the "
         "second row; give each row a file of its own";
}

}  // namespace

std::string ModuleNameForPort(unsigned port) {
  return port / 10 < kRowCount ? kModuleFiles[port / 10] : std::string();
}

// Loading the module runs its initialisation code in this process. The reference taken here is
// dropped before returning, so a copy that the library holds stays loaded.
std::string DiagnoseModule(unsigned port) {
  std::string name = ModuleNameForPort(port);
  if (name.empty()) return "no driver module serves port " + std::to_string(port);
#if defined(_WIN32)
  char buffer[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  std::string application = Folder(buffer);
  // The library's search: the application's folder, the system folders and
  // the absolute folders of PATH, never the current directory (loading a
  // module runs its code, so a planted one must not be tried either).
  std::vector<std::string> folders;
  // Folder returns "." when the program's own path could not be obtained; adding that would search
  // the current directory.
  if (application != ".") folders.push_back(application + "\\");
  char directory[MAX_PATH] = {};
  UINT got = GetSystemDirectoryA(directory, sizeof directory);
  if (got != 0 && got < sizeof directory) folders.push_back(std::string(directory, got) + "\\");
  got = GetWindowsDirectoryA(directory, sizeof directory);
  if (got != 0 && got < sizeof directory) {
    folders.push_back(std::string(directory, got) + "\\System\\");
    folders.push_back(std::string(directory, got) + "\\");
  }
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "";
  // Running while start <= size also handles the part after the last semicolon; start then becomes
  // size + 1 and ends the loop. From "C:\Tools;bin;D:\X\" the folders "C:\Tools\" and "D:\X\" are
  // kept and the relative "bin" is dropped.
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t semicolon = list.find(';', start);
    if (semicolon == std::string::npos) semicolon = list.size();
    std::string entry = list.substr(start, semicolon - start);
    // A drive letter must be followed by a slash, since "C:bin" is relative to the current
    // directory of that drive. The length checks also ensure that entry.back() is never called on
    // an empty entry.
    bool absolute = (entry.size() >= 3 && entry[1] == ':' && (entry[2] == '\\' || entry[2] == '/')) ||
                    (entry.size() >= 2 && entry[0] == '\\' && entry[1] == '\\');
    if (absolute) folders.push_back(entry.back() == '\\' || entry.back() == '/' ? entry : entry + "\\");
    start = semicolon + 1;
  }
  std::string found;
  // The first file with the name decides, even if it then fails to load; a directory of that name
  // is passed over.
  for (const std::string& folder : folders) {
    std::string candidate = folder + name;
    DWORD attributes = GetFileAttributesA(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) {
    return name + " not found: looked in the application's folder (" + application +
           "), the system folders and PATH; put the module there (see velkor modules)";
  }
  // With this flag the module's own dependencies are searched for from its folder instead of the
  // application's. It requires an absolute path, which every folder collected above provides.
  HMODULE module = LoadLibraryExA(found.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    DWORD reason = GetLastError();
    if (reason == ERROR_BAD_EXE_FORMAT) {
      return name + " at " + found +
             " is not a valid module for this process (a 32-bit DLL "
             "is needed)";
    }
    return name + " at " + found + " cannot be loaded (error " + std::to_string(reason) +
           (reason == ERROR_MOD_NOT_FOUND ? ": a module that it needs is missing)" : ")");
  }
  std::string other = RowSharingModule(module, name);
  std::string text = other.empty() ? MissingEntries(module, name + " (" + found + ")")
                                   : SharedModuleText(name, found, other);
  FreeLibrary(module);
  return text;
#else
  // The library's own folder first: its RUNPATH is where it looks. The tool
  // links the library, so its exports are found without naming its file.
  std::string library;
  // Finding the address of one library export lets dladdr name the file that contains it. If
  // either step fails, `library` stays empty and its folder is left out of the search.
  void* known = dlsym(RTLD_DEFAULT, "GetDllList");
  Dl_info info{};
  if (known != nullptr && dladdr(known, &info) != 0 && info.dli_fname != nullptr) {
    library = Folder(info.dli_fname);
  }
  std::vector<std::string> folders;
  if (!library.empty()) folders.push_back(library);
  const char* path = std::getenv("LD_LIBRARY_PATH");
  std::string list = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    // Empty entries are skipped; as a folder, an empty one would turn the candidate into a path at
    // the root.
    if (colon > start) folders.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  for (const char* system : {"/usr/local/lib", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                             "/lib", "/usr/lib"}) {
    folders.push_back(system);
  }
  for (const std::string& folder : folders) {
    std::string candidate = folder + "/" + name;
    // Only a missing file moves the search on. One that exists but does not load ends it, so that
    // the loader's reason is reported.
    if (access(candidate.c_str(), F_OK) != 0) continue;
    // RTLD_NOW resolves all function symbols at once, so an unresolved one shows up here with a
    // message rather than at a later call. RTLD_LOCAL keeps the module's symbols from serving
    // objects loaded afterwards.
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // dlerror clears its message when read, so the result is kept in a variable and tested
      // there.
      const char* reason = dlerror();
      return candidate + " is not a valid module: " + (reason != nullptr ? reason : "unknown");
    }
    std::string other = RowSharingModule(module, name);
    std::string text =
        other.empty() ? MissingEntries(module, candidate) : SharedModuleText(name, candidate, other);
    dlclose(module);
    return text;
  }
  return name + " not found: looked in the library's folder (" +
         (library.empty() ? std::string("unknown") : library) + "), LD_LIBRARY_PATH (" +
         (list.empty() ? std::string("unset") : list) +
         ") and the system's library folders; copy the module there under that name";
#endif
}

// Returns null if no loaded module serves the port or if the module lacks `name`. No reference is
// taken, so the pointer is valid only as long as the library keeps the module loaded.
void* LoadedModuleEntry(unsigned port, const char* name) {
  const VK_MODULE_SLOT* slots = GetDllList();
  if (slots == nullptr) return nullptr;
  std::string wanted = ModuleNameForPort(port);
  for (unsigned i = 0; i < 10; ++i) {
    const VK_MODULE_SLOT& slot = slots[i];
    // Row and name must both match, so a slot whose module has a different name from the one in
    // the driver table is not used for this port.
    if (slot.handle == nullptr || slot.row != port / 10) continue;
    if (wanted != std::string(slot.name, strnlen(slot.name, sizeof slot.name))) continue;
#if defined(_WIN32)
    return Entry(static_cast<HMODULE>(slot.handle), name);
#else
    return Entry(slot.handle, name);
#endif
  }
  return nullptr;
}

}  // namespace velkor_tool
