// issue: InitICcard then WriteICcard. identity: the three identity values.
#include <iostream>
#include <random>
#include <string>

#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/port_session.h"
#include "tools/secret_input.h"

namespace velkor_tool {
namespace {

// Length in bytes of the ID, the UK, P and both key values; given as hex, each is 32 digits.
constexpr std::size_t kValueLength = 16;

constexpr std::size_t kCodeLength = 6;  // the unblock and reload codes: the first six bytes

// Each call of the source gives an unsigned int, of which only the low 8 bits are kept, so a byte
// can take any value from 0 to 255.
void Generate(std::vector<unsigned char>& value) {
  std::random_device source;
  value.resize(kValueLength);
  for (unsigned char& byte : value) byte = static_cast<unsigned char>(source() & 0xFF);
}

// Generated key values are letters and digits (32 of them, 5 bits each):
// the unblock and reload codes are their first six characters, and a code
// that cannot be typed is of no use when the PIN is blocked.
void GenerateTypeable(std::vector<unsigned char>& value) {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device source;
  value.resize(kValueLength);
  for (unsigned char& byte : value) byte = static_cast<unsigned char>(kAlphabet[source() % 32]);
}

// A code as it is typed; one with bytes that cannot be typed as hex.
std::string CodeText(const std::vector<unsigned char>& key) {
  // The key must hold at least kCodeLength bytes; RunIssue passes keys of 16.
  std::string code(key.begin(), key.begin() + kCodeLength);
  for (char c : code) {
    // The range is printable ASCII without the space. A byte of 0x80 or more fails it whether char
    // is signed (negative, below 0x21) or unsigned (above 0x7E). One such byte turns the whole
    // code into hex: 41 42 43 20 44 45 is not shown as text because of the 20.
    if (c < 0x21 || c > 0x7E) return "hex " + FormatHex(key.data(), kCodeLength);
  }
  return code;
}

std::string CodesText(const std::vector<unsigned char>& id, const std::vector<unsigned char>& key1,
                      const std::vector<unsigned char>& key2) {
  // The text holds both full key values besides the codes, so the caller has to treat all of it as
  // secret and clear it.
  return "# PIN unblock and reload codes of card " + FormatHex(id) +
         " (velkor issue). Keep this file safe; anyone who has it can set a new PIN.\n"
         "unblock_code: " +
         CodeText(key1) + "\nreload_code: " + CodeText(key2) +
         "\nfirst_key_value: " + FormatHex(key1) + "\nsecond_key_value: " + FormatHex(key2) + "\n";
}

// Issuing erases the card: on an issued one, only with --force or when the
// user confirms at a terminal.
int ConfirmErase(const Invocation& invocation, unsigned int port, Report& report) {
  unsigned char id[kValueLength];
  // A successful ReadID is the sign of an issued card; with any other result there is no question,
  // as with --force.
  if (ReadID(id, port) != VK_OK || invocation.Has("force")) return kExitOk;
  std::string card = "the card on port " + std::to_string(port) + " is already issued (ID " +
                     FormatHex(id, kValueLength) + ")";
  // The question goes to standard error, which keeps standard output for the result. Only the
  // exact line "erase" goes on; another answer or the end of input falls through to the refusal
  // below.
  if (SecretsFromTerminal(invocation.pin_stdin)) {
    std::cerr << card << ". Issuing it again erases its keys, certificates and log.\n"
              << "Type \"erase\" to go on: " << std::flush;
    std::string answer;
    if (std::getline(std::cin, answer) && answer == "erase") return kExitOk;
  }
  return report.FailCheck(card +
                          "; issuing erases its keys, certificates and log: add --force "
                          "to issue it all the same (nothing was changed)");
}

// A value given as hex, or 16 bytes from the system's random source.
bool ValueOrGenerated(const Invocation& invocation, const std::string& name,
                      std::vector<unsigned char>& value, bool& generated, std::string& error) {
  // A value that was given but is malformed is an error and is not replaced by a generated one.
  // The flag later tells the report which source was used.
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
  // Cleared before the result is looked at, so the typed text is wiped whether or not it parsed.
  ClearSecret(text);
  if (!ok) error = prompt + ": " + error;
  return ok;
}

// WriteICcard gets the PIN as a bare pointer without a length, so the length has to be settled
// here by kPinLength.
bool ReadNewPin(const Invocation& invocation, std::string& pin, std::string& error) {
  return ReadNewCardSecret(invocation, "New PIN", kPinLength, pin, error);
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as a store that
// nobody reads. The size stays as it was, and an empty vector is left alone.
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
  // Options come first, then the PIN, then the key values, all before the port is used. With
  // --pin-stdin this is also the order of the input lines: PIN, first key value, second key value.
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
    GenerateTypeable(key1);
    GenerateTypeable(key2);
  }
  // The status is kept rather than returned at once, so that the PIN and both keys are cleared
  // below whether the card work succeeds or fails.
  int status = RunOnPort(invocation, report, [&](unsigned int port) {
    // This has to stay ahead of InitICcard, the first call here that changes the card.
    int confirmed = ConfirmErase(invocation, port, report);
    if (confirmed != kExitOk) return confirmed;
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
    // Generated card keys stay on the card: they are never shown.
    report.Text("keys", keys_given ? "entered" : "generated (not shown)");
    report.Number("log_count", log_count);
    // The codes are written only once WriteICcard has succeeded, so the file never describes a
    // card that was not issued with them.
    if (invocation.Has("codes-out")) {
      std::string codes = CodesText(id, key1, key2);
      std::string write_error;
      bool written =
          WriteOutput(invocation, "codes-out",
                      std::vector<unsigned char>(codes.begin(), codes.end()), report, write_error);
      ClearSecret(codes);
      if (!written) {
        // The card now has an ID that ConfirmErase will find, which is why the advice to issue it
        // again includes --force.
        return report.FailAfterCardChange(
            "it is issued (ID " + FormatHex(id) +
                "), and its unblock and reload codes are lost; issue it again with --force "
                "and --codes-out to have new ones",
            write_error);
      }
      report.Text("codes",
                  "written to " + invocation.Value("codes-out") + " (readable by its owner only)");
    } else if (keys_given) {
      report.Text("codes", "the first six bytes of the key values you entered");
    } else {
      report.Text("codes", "not kept");
      // Generated keys are cleared at the end of this function and were neither shown nor written,
      // so this is the last chance to tell the user. The command still succeeds.
      report.Warn(
          "the generated unblock and reload codes were not kept: a blocked PIN on this "
          "card can never be unblocked (use --codes-out FILE or --enter-keys next time)");
    }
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
  // An empty new_p stands for "leave P alone"; a successful HexOption fills it with 16 bytes.
  if (invocation.Has("set-p") && !HexOption(invocation, "set-p", kValueLength, new_p, error)) {
    return report.UsageError(error);
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    // The change comes before the reads, so the P reported below is the one read back from the
    // card.
    if (!new_p.empty()) {
      unsigned char result = ModifyP(new_p.data(), port);
      if (result != VK_OK) return report.Fail("ModifyP", result);
    }
    // One buffer serves all three reads, so each value must be reported before the next call
    // overwrites it.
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
