// issue: InitICcard then WriteICcard. identity: the three identity values.
#include <random>

#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/port_session.h"
#include "tools/secret_input.h"

namespace velkor_tool {
namespace {

constexpr std::size_t kValueLength = 16;

void Generate(std::vector<unsigned char>& value) {
  std::random_device source;
  value.resize(kValueLength);
  for (unsigned char& byte : value) byte = static_cast<unsigned char>(source() & 0xFF);
}

// A value given as hex, or 16 bytes from the system's random source.
bool ValueOrGenerated(const Invocation& invocation, const std::string& name,
                      std::vector<unsigned char>& value, bool& generated, std::string& error) {
  generated = !invocation.Has(name);
  if (!generated) return HexOption(invocation, name, kValueLength, value, error);
  Generate(value);
  return true;
}

// A card key value typed as hex like a PIN: key values never stand on the
// command line, where other users of the machine could read them.
bool ReadKeyValue(const Invocation& invocation, const std::string& prompt,
                  std::vector<unsigned char>& value, std::string& error) {
  std::string text;
  if (!ReadSecret(prompt + " (32 hex digits)", invocation.pin_stdin, text, error)) return false;
  bool ok = ParseHexOfLength(text, kValueLength, value, error);
  ClearSecret(text);
  if (!ok) error = prompt + ": " + error;
  return ok;
}

bool ReadNewPin(const Invocation& invocation, std::string& pin, std::string& error) {
  if (!ReadCardSecret(invocation, "New PIN", kPinLength, pin, error)) return false;
  if (!SecretsFromTerminal(invocation.pin_stdin)) return true;
  std::string again;
  bool same = ReadCardSecret(invocation, "New PIN again", kPinLength, again, error) && again == pin;
  ClearSecret(again);
  if (!same) {
    ClearSecret(pin);
    if (error.empty()) error = "the two PINs differ";
    return false;
  }
  return true;
}

void ClearBytes(std::vector<unsigned char>& bytes) {
  volatile unsigned char* data = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
}

}  // namespace

int RunIssue(Invocation& invocation, Report& report) {
  std::vector<unsigned char> id, uk, key1, key2;
  bool id_generated = false, uk_generated = false;
  const bool keys_given = invocation.Has("enter-keys");
  unsigned long log_count = 0;
  std::string error;
  if (!ValueOrGenerated(invocation, "id", id, id_generated, error) ||
      !ValueOrGenerated(invocation, "uk", uk, uk_generated, error) ||
      !NumberOption(invocation, "log-count", 0, 255, 253, log_count, error)) {
    return report.UsageError(error);
  }
  std::string pin;
  if (!ReadNewPin(invocation, pin, error)) return report.UsageError(error);
  if (keys_given) {
    if (!ReadKeyValue(invocation, "First key value", key1, error) ||
        !ReadKeyValue(invocation, "Second key value", key2, error)) {
      ClearSecret(pin);
      ClearBytes(key1);
      return report.UsageError(error);
    }
  } else {
    Generate(key1);
    Generate(key2);
  }
  int status = RunOnPort(invocation, report, [&](unsigned int port) {
    unsigned char result = InitICcard(port);
    if (result != VK_OK) return report.Fail("InitICcard", result);
    result = WriteICcard(id.data(), uk.data(), reinterpret_cast<const unsigned char*>(pin.data()),
                         key1.data(), key2.data(), static_cast<unsigned int>(log_count), port);
    if (result != VK_OK) return report.Fail("WriteICcard", result);
    report.Number("port", port);
    report.Text("id", FormatHex(id));
    report.Text("uk", FormatHex(uk));
    report.Text("id_source", id_generated ? "generated" : "given");
    report.Text("uk_source", uk_generated ? "generated" : "given");
    // Generated card keys stay on the card: they are not shown.
    report.Text("keys", keys_given ? "entered" : "generated (not shown)");
    report.Number("log_count", log_count);
    return kExitOk;
  });
  ClearSecret(pin);
  ClearBytes(key1);
  ClearBytes(key2);
  return status;
}

int RunIdentity(Invocation& invocation, Report& report) {
  std::vector<unsigned char> new_p;
  std::string error;
  if (invocation.Has("set-p") && !HexOption(invocation, "set-p", kValueLength, new_p, error)) {
    return report.UsageError(error);
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    if (!new_p.empty()) {
      unsigned char result = ModifyP(new_p.data(), port);
      if (result != VK_OK) return report.Fail("ModifyP", result);
    }
    unsigned char value[kValueLength];
    unsigned char result = ReadID(value, port);
    if (result != VK_OK) return report.Fail("ReadID", result);
    report.Text("id", FormatHex(value, kValueLength));
    result = ReadP(value, port);
    if (result != VK_OK) return report.Fail("ReadP", result);
    report.Text("p", FormatHex(value, kValueLength));
    result = ReadUK(value, port);
    if (result != VK_OK) return report.Fail("ReadUK", result);
    report.Text("uk", FormatHex(value, kValueLength));
    return kExitOk;
  });
}

}  // namespace velkor_tool
