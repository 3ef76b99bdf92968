// The port's driver module, looked at by the tool itself: why the library
// could not open a port, and whether a loaded module is the virtual card.
#ifndef VELKOR_TOOL_MODULE_PROBE_H
#define VELKOR_TOOL_MODULE_PROBE_H

#include <string>

namespace velkor_tool {

// The file name of the driver module that serves a port ("softcert.dll").
std::string ModuleNameForPort(unsigned port);

// Tries to load the port's module the way the library would and says what
// stands in the way: not found (and where the tool looked), not a valid
// module (and the loader's reason), or which entry points it lacks.
std::string DiagnoseModule(unsigned port);

// An entry point of the module that the library has loaded for the port,
// or nullptr (not loaded, or no such entry point).
void* LoadedModuleEntry(unsigned port, const char* name);

}  // namespace velkor_tool

#endif
