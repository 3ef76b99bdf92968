// modules: the library's driver module table. codes: the result code table.
#include <cstdio>
#include <cstring>

#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/module_probe.h"
#include "tools/port_session.h"

namespace velkor_tool {
namespace {

constexpr unsigned kModuleSlots = 10;
// Entries count from 1, so the loop below runs from 1 to 39 and leaves index 0 out.
constexpr unsigned kEntryPoints = 39;

// Lists the slots that have a handle. The slot index and the port row are separate numbers: a
// module in slot 0 with row 4 is shown with ports 40-49.
void ReportModules(Report& report) {
  const VK_MODULE_SLOT* slots = GetDllList();
  for (unsigned i = 0; i < kModuleSlots; ++i) {
    const VK_MODULE_SLOT& slot = slots[i];
    if (slot.handle == nullptr) continue;
    unsigned resolved = 0;
    for (unsigned entry = 1; entry <= kEntryPoints; ++entry)
      resolved += slot.entries[entry] != nullptr;
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    std::string name(slot.name, strnlen(slot.name, sizeof slot.name));
    report.Row(
        "modules",
        {{"slot", std::to_string(i), false},
         {"name", name, true},
         {"ports", std::to_string(slot.row * 10) + "-" + std::to_string(slot.row * 10 + 9), true},
         {"entry_points", std::to_string(resolved), false}});
  }
}

}  // namespace

int RunModules(Invocation& invocation, Report& report) {
  return RunOnPort(invocation, report, [&](unsigned int port) {
    if (invocation.Has("all")) {
      // The first port of every other row: loads its module if it is there.
      for (unsigned row = 0; row < kModuleSlots; ++row) {
        unsigned probe = row * 10;
        // The command's own port lies in this row, so it is not probed again; with port 40 that is
        // row 4, and nine rows are left to probe.
        if (probe / 10 == port / 10) continue;
        unsigned char opened = InitComPort(probe, 0);
        std::string why = opened == VK_OPEN_FAILED ? DiagnoseModule(probe) : std::string();
        report.Row("probes", {{"port", std::to_string(probe), false},
                              {"result", ResultByteText(opened), true},
                              {"meaning", ResultMeaning(opened, ResultScope::kInitComPort), true},
                              {"module", why, true}});
        if (opened == VK_OK) CloseCom(probe);
      }
    }
    // Comes after the probes so that modules they loaded are in the table.
    ReportModules(report);
    return kExitOk;
  });
}

// Prints the constant table and opens no port, so it needs no card. A scope other than the two
// named calls is shown as "any".
int RunCodes(Invocation&, Report& report) {
  for (std::size_t i = 0; i < kResultCodeCount; ++i) {
    const ResultCode& code = kResultCodes[i];
    const char* scope = code.scope == ResultScope::kInitComPort ? "InitComPort"
                        : code.scope == ResultScope::kCloseCom  ? "CloseCom"
                                                                : "any";
    report.Row("codes", {{"byte", ResultByteText(code.value), true},
                         {"scope", scope, true},
                         {"name", code.name, true},
                         {"meaning", code.meaning, true}});
  }
  report.Text("other", "any other byte is the card driver's own code, passed on unchanged");
  return kExitOk;
}

}  // namespace velkor_tool
