/*
 * Loads the library from beside the running program, fills a table with its exports by name, and
 * clears that table again on unload. It also gives the process one private directory for the pool
 * file. A step that cannot be completed here ends in Fail(), which aborts.
 */
#include "fuzz/support/library_under_test.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace fuzz_support {

std::string ProgramDirectory() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) Fail("cannot locate the running program", "");
  // readlink() writes no terminator; the size passed above keeps one byte free for it.
  path[length] = '\0';
  std::string full(path);
  return full.substr(0, full.rfind('/'));
}

void* LoadLibraryUnderTest(Exports& exports) {
  std::string path = ProgramDirectory() + "/libvelkor4.so.1";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) Fail("cannot load the library", dlerror());
#define FUZZ_RESOLVE(name) exports.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));
  VELKOR4_EXPORTS(FUZZ_RESOLVE)
#undef FUZZ_RESOLVE
  return handle;
}

void UnloadLibraryUnderTest(void* handle, Exports& exports) {
  // Cleared before dlclose(), so no pointer into the unmapped library stays in the table.
  exports = Exports{};
  if (dlclose(handle) != 0) Fail("cannot unload the library", dlerror());
}

std::string MissingExports(const Exports& exports) {
  std::string missing;
#define FUZZ_MISSING(name)                \
  if (exports.name == nullptr) {          \
    if (!missing.empty()) missing += ' '; \
    missing += #name;                     \
  }
  VELKOR4_EXPORTS(FUZZ_MISSING)
#undef FUZZ_MISSING
  return missing;
}

namespace {
std::string PrivateDirectory;

void RemovePrivateSystemDirectory() {
  std::string pool = PrivateDirectory + "/tempR.txt";
  // The order matters: rmdir() removes only an empty directory, so whatever lies at the pool path
  // goes first.
  unlink(pool.c_str());
  rmdir(pool.c_str());  // the pool fuzzer may leave a directory in its place
  rmdir(PrivateDirectory.c_str());
}
}  // namespace

std::string UsePrivateSystemDirectory() {
  if (!PrivateDirectory.empty()) return PrivateDirectory;
  // mkdtemp() replaces the X characters in this array, so it must be writable; later calls return
  // the remembered name and register no second exit handler.
  char pattern[] = "/tmp/velkor4-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("cannot make a temporary directory", "");
  PrivateDirectory = pattern;
  setenv("VELKOR4_TEST_SYSTEM_DIRECTORY", pattern, 1);
  std::atexit(RemovePrivateSystemDirectory);
  return PrivateDirectory;
}

void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "\n*** robustness finding: %s %s\n", what, detail);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz_support
