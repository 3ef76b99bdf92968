// cards: the rows whose driver module loads and the ports that hold a card,
// with one line for the rows whose module is not installed; --all shows
// every row and port and why a module does not load. Opens each port with
// InitComPort, asks for the card's ID (ReadID) and closes it again; nothing
// is written to any card, and the virtual card creates nothing for it. A
// row of the token bridge names each port's token and its module, and a
// port without a token is not opened at all.
#include <cstring>

#include "include/velkor4.h"
#include "include/velkor_sim_status.h"
#include "tools/bridge_token.h"
#include "tools/commands.h"
#include "tools/hex.h"
#include "tools/module_probe.h"

namespace velkor_tool {
namespace {

constexpr unsigned kRows = 10;
constexpr unsigned kDevices = 10;
constexpr std::size_t kIdBytes = 16;

// What ReadID said about the card of an open port.
struct CardState {
  const char* card;  // "yes", "no" or "unknown"
  std::string detail;
};

CardState ReadCard(unsigned port, bool virtual_card, std::string& id) {
  unsigned char value[kIdBytes] = {};
  unsigned char result = ReadID(value, port);
  if (result == VK_OK) {
    id = FormatHex(value, kIdBytes);
    return {"yes", "issued"};
  }
  if (virtual_card) {
    if (result == VELKOR_SIM_NO_CARD) return {"no", "no card image"};
    // A card is there, without an ID: erased, or not issued yet.
    if (result == VELKOR_SIM_NO_SUCH_FILE || result == VELKOR_SIM_RECORD_NOT_FOUND)
      return {"yes", "not issued"};
  }
  return {"unknown", "ReadID: " + DescribeResult(result, ResultScope::kAnyExport)};
}

}  // namespace

int RunCards(Invocation& invocation, Report& report) {
  const bool all = invocation.Has("all");
  unsigned present = 0;
  std::string not_installed;
  for (unsigned row = 0; row < kRows; ++row) {
    const std::string module = ModuleNameForPort(row * 10);
    const std::string ports = std::to_string(row * 10) + "-" + std::to_string(row * 10 + 9);
    // The row's first port tells whether its module loads at all.
    unsigned char opened = InitComPort(row * 10, 0);
    if (opened == VK_OPEN_FAILED || opened == VK_NO_ENTRY_POINT) {
      std::string why = DiagnoseModule(row * 10);
      // A module that is simply not there is summed up in one line; one
      // that is there and does not load is a fault, shown in full.
      if (!all && why.rfind(module + " not found", 0) == 0) {
        not_installed += (not_installed.empty() ? "" : ", ") + ports + " " + module;
        continue;
      }
      report.Row("rows", {{"ports", ports, true},
                          {"module", module, true},
                          {"loaded", "false", false},
                          {"why", why, true}});
      continue;
    }
    if (opened == VK_OK) CloseCom(row * 10);
    // The bridge answers with the virtual card's card model (and its entry
    // for tries left), but its cards are tokens.
    const bool bridge = IsBridgeRow(row * 10);
    const bool virtual_card =
        !bridge && LoadedModuleEntry(row * 10, VELKOR_SIM_TRIES_ENTRY) != nullptr;
    std::vector<Field> row_fields = {{"ports", ports, true},
                                     {"module", module, true},
                                     {"loaded", "true", false},
                                     {"virtual_card", virtual_card ? "true" : "false", false}};
    if (bridge) row_fields.push_back({"bridge", "true", false});
    report.Row("rows", row_fields);
    for (unsigned device = 0; device < kDevices; ++device) {
      const unsigned port = row * 10 + device;
      std::string id;
      CardState state{"unknown", ""};
      BridgeToken token = bridge ? BridgeTokenOfPort(port) : BridgeToken();
      if (bridge && !token.configured) {
        state = {"no", "no token configured"};
      } else if (unsigned char result = InitComPort(port, 0); result == VK_OK) {
        state = ReadCard(port, virtual_card || bridge, id);
        CloseCom(port);
      } else {
        state.detail = "InitComPort: " + DescribeResult(result, ResultScope::kInitComPort);
      }
      bool card = std::strcmp(state.card, "yes") == 0;
      if (card) ++present;
      // Without --all, a port is shown when it holds a card or when what it
      // holds could not be told.
      if (!all && std::strcmp(state.card, "no") == 0) continue;
      std::vector<Field> fields = {{"port", std::to_string(port), false},
                                   {"module", module, true},
                                   {"card", state.card, true},
                                   {"state", state.detail, true}};
      if (!id.empty()) fields.push_back({"id", id, true});
      if (token.configured) {
        fields.push_back({"token", token.label, true});
        fields.push_back({"token_module", token.module, true});
      }
      report.Row("ports", fields);
    }
  }
  if (!not_installed.empty()) {
    report.Text("not_installed", not_installed + " (velkor cards --all tells where it looked)");
  }
  report.Number("cards", present);
  return kExitOk;
}

}  // namespace velkor_tool
