// velkor --version: the tool's version, and the version of the library it
// runs with and whether that library was built with development settings.
// No export tells this, so it is read from the loaded library itself: its
// version resource on Windows, its "VELKOR4" ELF note natively.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/velkor4.h"
#include "velkor4_version.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <link.h>
#endif

namespace velkor_tool {
namespace {

// The other fields carry a result only when `found` is true.
struct LibraryBuild {
  bool found = false;
  std::string version;
  bool development = false;
  std::string details;  // native: the note's text
};

#if defined(_WIN32)
LibraryBuild ReadLibraryBuild() {
  LibraryBuild build;
  // Finds the DLL only if it is already loaded and takes no reference, so there is nothing to free
  // afterwards.
  HMODULE module = GetModuleHandleA("VELKOR4.dll");
  if (module == nullptr) return build;
  // Type 16 is RT_VERSION. If a lookup fails, `data` stays null, the loop does not run and `found`
  // stays false.
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16));
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const unsigned char* data =
      loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  DWORD size = found != nullptr ? SizeofResource(module, found) : 0;
  // VS_FIXEDFILEINFO follows the root block's key on a 32-bit boundary;
  // its signature marks it.
  for (DWORD at = 0; data != nullptr && at + sizeof(VS_FIXEDFILEINFO) <= size && at < 128;
       at += 4) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, data + at, sizeof info);
    if (info.dwSignature != 0xFEEF04BDu) continue;
    build.found = true;
    // Three of the four parts are shown: 0x00040002 and 0x00010005 give "4.2.1", leaving out the
    // 5.
    build.version = std::to_string(HIWORD(info.dwFileVersionMS)) + "." +
                    std::to_string(LOWORD(info.dwFileVersionMS)) + "." +
                    std::to_string(HIWORD(info.dwFileVersionLS));
    // The mask says which flag bits are valid, so the flag counts only when both have the bit set.
    build.development = (info.dwFileFlags & info.dwFileFlagsMask & VS_FF_SPECIALBUILD) != 0;
    break;
  }
  return build;
}
#else
// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t Aligned4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// Callback of dl_iterate_phdr, run for one loaded object at a time; a nonzero return ends the
// walk, so the first matching note wins.
int VisitObject(dl_phdr_info* info, std::size_t, void* data) {
  LibraryBuild& build = *static_cast<LibraryBuild*>(data);
  for (int i = 0; i < info->dlpi_phnum && !build.found; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    const unsigned char* end = at + segment.p_memsz;
    while (end - at >= 12) {
      std::uint32_t header[3];
      std::memcpy(header, at, sizeof header);
      std::size_t name_size = Aligned4(header[0]), desc_size = Aligned4(header[1]);
      // The sizes come from the note itself: one that runs past the segment ends the walk of this
      // segment before its name is read.
      if (static_cast<std::size_t>(end - at) < 12 + name_size + desc_size) break;
      const char* name = reinterpret_cast<const char*>(at + 12);
      const char* desc = name + name_size;
      // The name's 8 bytes include its terminating zero. The text must end in a zero byte too,
      // because it is read as a C string next.
      if (header[0] == 8 && header[2] == 1 && std::memcmp(name, "VELKOR4", 8) == 0 &&
          header[1] > 0 && desc[header[1] - 1] == '\0') {
        std::string text(desc);
        build.found = true;
        // "4.2.1 development=0" gives "4.2.1"; without a space, find returns npos and the whole
        // text is the version.
        build.version = text.substr(0, text.find(' '));
        build.development = text.find("development=1") != std::string::npos;
        build.details = text;
        break;
      }
      at += 12 + name_size + desc_size;
    }
  }
  return build.found ? 1 : 0;
}

LibraryBuild ReadLibraryBuild() {
  LibraryBuild build;
  dl_iterate_phdr(&VisitObject, &build);
  return build;
}
#endif

}  // namespace

int RunVersion() {
  // This version is fixed when the tool is compiled; the library found at run time can report
  // another.
  std::printf("velkor (VELKOR4) %s\n", VELKOR4_VERSION_STRING);
  LibraryBuild build = ReadLibraryBuild();
  if (!build.found) {
    std::printf("library: version not found\n");
    return 1;
  }
  std::printf("library: %s\n", build.version.c_str());
  std::printf("development settings: %s\n",
              build.development ? "yes (not for issued cards)" : "no");
  return 0;
}

}  // namespace velkor_tool
