// The library as a fuzz target or stress program sees it: loaded from the
// directory of the running program (where the fuzz drivers lie beside it),
// every export resolved by name; an export that does not exist stays null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "include/velkor4.h"
#include "tests/support/exports.h"

namespace fuzz_support {

struct Exports {
#define FUZZ_EXPORT_POINTER(name) decltype(&::name) name = nullptr;
  VELKOR4_EXPORTS(FUZZ_EXPORT_POINTER)
#undef FUZZ_EXPORT_POINTER
};

constexpr std::size_t kExportCount = 44;

// Loads <program directory>/libvelkor4.so.1 (the test build); aborts when it cannot be loaded.
void* LoadLibraryUnderTest(Exports& exports);
void UnloadLibraryUnderTest(void* handle, Exports& exports);
// The names of the exports that the loaded library lacks, space-separated.
std::string MissingExports(const Exports& exports);

std::string ProgramDirectory();
// A private directory for the pool file, made on the first call and removed
// at exit; VELKOR4_TEST_SYSTEM_DIRECTORY names it.
std::string UsePrivateSystemDirectory();

// Reports a broken expectation with its context and aborts, so that the
// fuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const char* detail);
inline void Require(bool holds, const char* what, const char* detail) {
  if (!holds) Fail(what, detail);
}

}  // namespace fuzz_support
