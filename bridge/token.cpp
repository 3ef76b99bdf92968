#include "bridge/token.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "bridge/bridge_config.h"
#include "bridge/module_library.h"
#include "bridge/token_report.h"

namespace bridge {

namespace {

// A token module loaded by this process, kept while a device uses it.
struct LoadedModule {
  std::string path;
  void* handle = nullptr;
  CK_FUNCTION_LIST_PTR functions = nullptr;
  bool initialisedHere = false;  // another user in the process initialised it first
  unsigned users = 0;
  // Slots that the bridge logged in (a fixed table: it is read at unload).
  CK_SLOT_ID bridgeLogins[kDevices] = {};
  unsigned loginCount = 0;
};

// Where the bridge's login of slot is noted in the module; null if not.
CK_SLOT_ID* FindLogin(LoadedModule& module, CK_SLOT_ID slot) {
  for (unsigned i = 0; i < module.loginCount; ++i) {
    if (module.bridgeLogins[i] == slot) return &module.bridgeLogins[i];
  }
  return nullptr;
}

void DropLogin(LoadedModule& module, CK_SLOT_ID* entry) {
  *entry = module.bridgeLogins[--module.loginCount];
}

LoadedModule Modules[kDevices];
// Devices open and close side by side (each under its own lock); the
// modules they share are counted under this one.
std::mutex ModulesLock;
TokenDevice Devices[kDevices];
LoadedModule* DeviceModule[kDevices];

std::string Padded(const CK_UTF8CHAR* text, std::size_t length) {
  std::string value(reinterpret_cast<const char*>(text), length);
  std::size_t end = value.find_last_not_of(' ');
  value.erase(end == std::string::npos ? 0 : end + 1);
  return value;
}

// Why the last open of a token failed, for the one line that reports it.
std::string OpenFault;

LoadedModule* LoadModule(const std::string& path) {
  for (LoadedModule& module : Modules) {
    if (module.users != 0 && module.path == path) {
      ++module.users;
      return &module;
    }
  }
  LoadedModule* free = nullptr;
  for (LoadedModule& module : Modules) {
    if (module.users == 0) free = &module;
  }
  if (free == nullptr) return nullptr;
  void* handle = OpenModuleLibrary(path);
  if (handle == nullptr) {
    OpenFault = ModuleLibraryFault(path);
    return nullptr;
  }
  auto getList =
      reinterpret_cast<CK_C_GetFunctionList>(ModuleSymbol(handle, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR functions = nullptr;
  if (getList == nullptr || getList(&functions) != CKR_OK || functions == nullptr) {
    OpenFault = path + ": not a PKCS#11 module (no C_GetFunctionList)";
    CloseModuleLibrary(handle);
    return nullptr;
  }
  CK_C_INITIALIZE_ARGS arguments{};
  arguments.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = functions->C_Initialize(&arguments);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    const char* name = ReturnValueName(rv);
    OpenFault = path + ": C_Initialize: " + (name != nullptr ? name : "CKR_?");
    CloseModuleLibrary(handle);
    return nullptr;
  }
  free->path = path;
  free->handle = handle;
  free->functions = functions;
  free->initialisedHere = rv == CKR_OK;
  free->users = 1;
  return free;
}

void ReleaseModule(LoadedModule* module) {
  if (module == nullptr || module->users == 0 || --module->users != 0) return;
  if (module->initialisedHere) module->functions->C_Finalize(nullptr);
  CloseModuleLibrary(module->handle);
  *module = LoadedModule();
}

#if !defined(_WIN32)
// A child of fork must not use its parent's sessions, nor a module that the
// parent initialised: it forgets them (without calling the module), and
// its next InitCommA initialises the module afresh.
void ForgetAfterFork() {
  new (&ModulesLock) std::mutex;  // its holder, if any, did not come along
  for (TokenDevice& token : Devices) token = TokenDevice();
  for (LoadedModule*& module : DeviceModule) module = nullptr;
  for (LoadedModule& module : Modules) module = LoadedModule();
}

std::once_flag ForkHandler;
#endif

bool FindSlot(CK_FUNCTION_LIST_PTR functions, const std::string& label, TokenDevice& token) {
  CK_ULONG count = 0;
  if (functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) return false;
  std::vector<CK_SLOT_ID> slots(count);
  if (functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return false;
  slots.resize(count);
  for (CK_SLOT_ID candidate : slots) {
    CK_TOKEN_INFO info{};
    if (functions->C_GetTokenInfo(candidate, &info) != CKR_OK) continue;
    if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
    if (Padded(info.label, sizeof(info.label)) != label) continue;
    token.slot = candidate;
    token.serial = Padded(info.serialNumber, sizeof(info.serialNumber));
    token.model = Padded(info.model, sizeof(info.model));
    token.manufacturer = Padded(info.manufacturerID, sizeof(info.manufacturerID));
    return true;
  }
  return false;
}

bool SharesSlot(unsigned device, const TokenDevice& token) {
  for (unsigned other = 0; other < kDevices; ++other) {
    if (other != device && DeviceModule[other] != nullptr &&
        Devices[other].functions == token.functions && Devices[other].slot == token.slot) {
      return true;
    }
  }
  return false;
}

void CloseTokenLocked(unsigned device) {
  if (device >= kDevices || DeviceModule[device] == nullptr) return;
  TokenDevice& token = Devices[device];
  // The bridge's own login ends with the last of its devices on the token;
  // one that the application holds is left alone.
  CK_SLOT_ID* held = FindLogin(*DeviceModule[device], token.slot);
  if (held != nullptr && !SharesSlot(device, token)) {
    token.functions->C_Logout(token.session);
    DropLogin(*DeviceModule[device], held);
  }
  token.functions->C_CloseSession(token.session);
  token = TokenDevice();
  ReleaseModule(DeviceModule[device]);
  DeviceModule[device] = nullptr;
}

}  // namespace

sim::Status OpenToken(unsigned device) {
  if (device >= kDevices) return sim::kOutOfRange;
  std::lock_guard<std::mutex> hold(ModulesLock);
#if !defined(_WIN32)
  std::call_once(ForkHandler, [] { pthread_atfork(nullptr, nullptr, ForgetAfterFork); });
#endif
  CloseTokenLocked(device);
  DeviceLine lines[kDevices];
  if (!ReadConfig(lines) || lines[device].module.empty()) return sim::kDeviceNotOpen;
  // A file-backed token whose objects another process is writing may be
  // unreadable to a module that starts at that moment: start it afresh and
  // look again, a few times.
  LoadedModule* module = nullptr;
  TokenDevice token;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    module = LoadModule(lines[device].module);
    if (module == nullptr) continue;
    token = TokenDevice();
    token.functions = module->functions;
    token.label = lines[device].token;
    token.module = lines[device].module;
    CK_RV rv = CKR_TOKEN_NOT_PRESENT;
    if (FindSlot(module->functions, token.label, token)) {
      rv = module->functions->C_OpenSession(token.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                            nullptr, nullptr, &token.session);
      if (rv == CKR_OK) break;
      const char* name = ReturnValueName(rv);
      OpenFault = "C_OpenSession: " + std::string(name != nullptr ? name : "CKR_?");
    } else {
      OpenFault = "no initialised token labelled \"" + token.label + "\"";
    }
    ReleaseModule(module);
    module = nullptr;
  }
  if (module == nullptr) {
    ReportFault("device " + std::to_string(device) + " (" + lines[device].module + "): " + OpenFault);
    return sim::kDeviceNotOpen;
  }
  Devices[device] = token;
  DeviceModule[device] = module;
  return sim::kOk;
}

void CloseToken(unsigned device) {
  std::lock_guard<std::mutex> hold(ModulesLock);
  CloseTokenLocked(device);
}

TokenDevice* Token(unsigned device) {
  if (device >= kDevices || DeviceModule[device] == nullptr) return nullptr;
  return &Devices[device];
}

bool BridgeHoldsLogin(const TokenDevice& token) {
  std::lock_guard<std::mutex> hold(ModulesLock);
  for (unsigned device = 0; device < kDevices; ++device) {
    if (DeviceModule[device] == nullptr || Devices[device].functions != token.functions) continue;
    return FindLogin(*DeviceModule[device], token.slot) != nullptr;
  }
  return false;
}

void NoteBridgeLogin(const TokenDevice& token, bool held) {
  std::lock_guard<std::mutex> hold(ModulesLock);
  for (unsigned device = 0; device < kDevices; ++device) {
    if (DeviceModule[device] == nullptr || Devices[device].functions != token.functions) continue;
    LoadedModule& module = *DeviceModule[device];
    CK_SLOT_ID* found = FindLogin(module, token.slot);
    if (held && found == nullptr && module.loginCount < kDevices) {
      module.bridgeLogins[module.loginCount++] = token.slot;
    }
    if (!held && found != nullptr) DropLogin(module, found);
    return;
  }
}

CK_FLAGS TokenFlags(const TokenDevice& token) {
  CK_TOKEN_INFO info{};
  if (token.functions->C_GetTokenInfo(token.slot, &info) != CKR_OK) return 0;
  return info.flags;
}

}  // namespace bridge

// The process's exit handlers (which also end the token modules' own
// statics) have run: at exit no token module may be called any longer. An
// unload runs this module's destructor below before its statics go.
static bool Exiting = false;
static struct ExitWatch {
  ~ExitWatch() { Exiting = true; }
} Watch;

// Unloading the module (the library lets its driver modules go) with
// devices still open: their sessions end and each token module that the
// bridge initialised is finalised, so that it lets go of its files and
// threads. At exit the process ends them all by itself.
__attribute__((destructor)) static void CloseTokensAtUnload() {
  using namespace bridge;
  if (Exiting) return;
  for (unsigned device = 0; device < kDevices; ++device) {
    LoadedModule* module = DeviceModule[device];
    if (module == nullptr) continue;
    TokenDevice& token = Devices[device];
    if (FindLogin(*module, token.slot) != nullptr) token.functions->C_Logout(token.session);
    token.functions->C_CloseSession(token.session);
    DeviceModule[device] = nullptr;
  }
  for (LoadedModule& module : Modules) {
    if (module.users == 0) continue;
    if (module.initialisedHere) module.functions->C_Finalize(nullptr);
    module.users = 0;
  }
}
