// Loading a module from the tests: the library itself and the driver modules.
#pragma once

#include <string>

namespace testing_support {

void* OpenModule(const std::string& name);
// Why the last OpenModule failed, as the platform tells it.
std::string LastLoadError();
void* ModuleAddress(void* module, const char* name);
void CloseModule(void* module);
// True while a module of that file name is loaded in this process.
bool IsModuleLoaded(const std::string& name);
// File name of the library under test, as the build produced it.
std::string LibraryFileName();
// Sets or clears an environment variable that the library's test hooks read.
void SetEnvironment(const char* name, const char* value);
// A fresh, empty directory for files of one test.
std::string MakeTemporaryDirectory();
char PathSeparator();
// The lowest thread-local index (Windows) or key (natively) free right now:
// it grows when something takes one for good.
unsigned long NextThreadSlot();

}  // namespace testing_support
