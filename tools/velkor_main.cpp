// velkor: issues, inspects and uses cards through the exports of VELKOR4.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>
#endif

#include "tools/commands.h"

namespace velkor_tool {
namespace {

// The count given to With must equal the number of rows here: 2 for this table and 3 for the next.
// A new row needs a higher count at each call, or it is left out of those commands.
const OptionSpec kTagOptions[] = {
    {"tag", "HEX", "17-byte operation tag as hex"},
    {"tag-text", "TEXT", "operation tag as text, up to 17 characters, zero-padded"},
};
// Shared by verify and verify-record, so a change here shows in the options of both.
const OptionSpec kPublicKeyOptions[] = {
    {"modulus", "HEX", "the 128-byte modulus as hex (exponent 65537)"},
    {"pubkey", "FILE", "a PEM or DER public key, or a certificate holding the key"},
    {"key-file", "N", "a public key held on the card (VerifySignUsePKFile)"},
};

// Joins a command's own options with a shared table, the shared ones last. The list comes in by
// value, so the braces in the command table become a vector that can be extended and returned.
// verify, for example, ends up with 5 + 3 = 8 options.
std::vector<OptionSpec> With(std::vector<OptionSpec> options, const OptionSpec* extra,
                             std::size_t count) {
  options.insert(options.end(), extra, extra + count);
  return options;
}

}  // namespace

// The single table of commands: FindCommand looks names up in it, the help texts are made from it,
// and Run calls the function stored in the row it finds. A new command needs a row here with its
// handler, and nothing in Run has to change.
const std::vector<CommandSpec>& Commands() {
  // Static, so the table is built once, on the first call, and lives until the program ends.
  // FindCommand returns pointers into it and Run keeps a reference to it, which a local vector
  // would leave dangling.
  static const std::vector<CommandSpec> commands = {
      {"issue",
       "Erase and issue a card (InitICcard, WriteICcard); asks for its new PIN: exactly 6 "
       "characters (at a terminal typed twice, and asked again when it does not fit)",
       "",
       {{"id", "HEX", "16-byte card ID (default: generated)"},
        {"uk", "HEX", "16-byte UK value (default: generated)"},
        {"enter-keys", nullptr,
         "enter the two 16-byte key values as hex after the PIN (default: generated, not shown)"},
        {"log-count", "N", "log count handed to the log reset, 3-253 (default 253)"},
        {"codes-out", "FILE",
         "keep the PIN unblock and reload codes in FILE (created new, owner only; never printed)"},
        {"force", nullptr, "issue a card that is already issued (erases its keys)"}},
       true,
       "velkor issue --id 00112233445566778899aabbccddeeff --codes-out card-codes.txt",
       &RunIssue},
      {"identity",
       "Show the card's ID, P and UK values (ReadID, ReadP, ReadUK)",
       "",
       {{"set-p", "HEX", "first rewrite the 16-byte P value (ModifyP)"}},
       true,
       "velkor identity --port 40",
       &RunIdentity},
      {"cert-write",
       "Store a certificate, DER or PEM, in a card file (WriteCER)",
       "",
       {{"file", "N", "certificate file, 3-6 (default 4)"},
        {"in", "FILE", "the certificate, DER or PEM ('-': standard input)"}},
       true,
       "velkor cert-write --file 4 --in card.pem",
       &RunCertWrite},
      {"cert-read",
       "Read a stored certificate as DER (ReadCER)",
       "",
       {{"file", "N", "certificate file, 3-6 (default 4)"},
        {"out", "FILE", "write the DER body here (default: print it as hex)"}},
       true,
       "velkor cert-read --file 4 --out card.der",
       &RunCertRead},
      {"keygen",
       "Generate a key pair on the card and show its public key (GenerateRSAKey)",
       "",
       {{"key", "N", "key index on the card (default 0)"},
        {"pem", "FILE", "also write the public key as PEM ('-': standard output)"},
        {"der", "FILE", "also write the public key as DER"}},
       true,
       "velkor keygen --key 0 --pem card-key.pem",
       &RunKeygen},
      {"sign",
       "Have the card sign raw bytes, or with --hash a file as others check it (SignData)",
       "[FILE]",
       {{"key", "N", "key index on the card (default 0)"},
        {"in", "FILE", "bytes to sign (default: the FILE argument or standard input)"},
        {"hash", "NAME", "sign the DigestInfo of this hash of the input (PKCS#1 v1.5, as "
                         "openssl dgst -sign): sha1, sha256, sha384, sha512 or md5"},
        {"out", "FILE", "write the signature here"}},
       true,
       "velkor sign --with-pin --key 0 --in block.bin --out block.sig",
       &RunSign},
      {"csr",
       "Make a PKCS#10 certificate request for a card key, signed by the card (SignData, "
       "PublicDecrypt)",
       "",
       {{"key", "N", "key index on the card (default 0)"},
        {"pubkey", "FILE", "the key's public key or certificate (as keygen --pem writes it)"},
        {"subject", "NAME", "the subject, as /CN=name/O=organisation (CN, O, OU, C, L, ST, "
                            "emailAddress)"},
        {"hash", "NAME", "sha256 (default), sha1, sha384, sha512 or md5"},
        {"out", "FILE", "write the request here, PEM ('-': standard output)"}},
       true,
       "velkor csr --with-pin --pubkey card-key.pem --subject \"/CN=Card 0001/O=Example\" "
       "--out card.csr",
       &RunCsr},
      {"verify",
       "Verify a signature against a digest: the whole PKCS#1 v1.5 block (PublicDecrypt, "
       "PublicDecryptUsePKFile)",
       "",
       With({{"digest", "HEX", "the expected digest"},
             {"md5-of", "FILE", "expect the MD5 digest of this file (softMD5)"},
             {"hash", "NAME", "the block holds the DigestInfo of this hash before the digest: "
                              "md5, sha1, sha256, sha384 or sha512 (default: the digest alone)"},
             {"tail", nullptr, "compare only the block's last bytes with the digest, as "
                               "VerifySign does (weaker: says so in its output)"},
             {"signature", "FILE", "the signature, raw bytes"}},
            kPublicKeyOptions, 3),
       true, "velkor verify --pubkey card-key.pem --md5-of data.txt --signature data.sig",
       &RunVerify},
      {"sign-record",
       "Sign data in a record bound to the card (SignDatawithHead); needs a certificate in "
       "file 4 (velkor cert-write --file 4)",
       "[FILE]",
       With({{"type", "N", "record type: 1 (data up to 65 bytes) or 2 (MD5 of the data)"},
             {"key", "N", "key index on the card (default 0)"},
             {"log", nullptr, "also write the tag to the card's log"},
             {"in", "FILE", "the data (default: the FILE argument or standard input)"},
             {"out", "FILE", "write the 190-byte record (header and signature) here"}},
            kTagOptions, 2),
       true,
       "velkor sign-record --with-pin --type 2 --tag-text PAYMENT-0001 --log --in data.txt "
       "--out rec.bin",
       &RunSignRecord},
      {"verify-record",
       "Verify a signed record: rebuild its block, check every byte of it (PublicDecrypt)", "",
       With({{"record", "FILE", "the 190-byte record"},
             {"data", "FILE", "the data that was signed (for a log backup: its tags)"}},
            kPublicKeyOptions, 3),
       true, "velkor verify-record --pubkey card-key.pem --record rec.bin --data data.txt",
       &RunVerifyRecord},
      {"log-read",
       "Show the card's operation log, newest first (ReadLog)",
       "",
       {{"record", "N", "read this one record only"}},
       true,
       "velkor log-read",
       &RunLogRead},
      {"log-backup", "Collect the log's tags and have them signed (BackupLog)", "",
       With({{"key", "N", "key index on the card (default 0)"},
             {"out", "FILE", "write the 190-byte backup record here"},
             {"data-out", "FILE", "write the logged tags (17 bytes each, oldest first) here"}},
            kTagOptions, 2),
       true, "velkor log-backup --with-pin --tag-text BACKUP --out backup.bin --data-out backup.tags",
       &RunLogBackup},
      {"log-reset",
       "Start a new operation log (ResetLog)",
       "",
       {{"count", "N", "log count, 3-253"}},
       true,
       "velkor log-reset --count 253",
       &RunLogReset},
      {"pin-verify",
       "Verify the PIN (VerifyPasswd)",
       "",
       {},
       true,
       "velkor pin-verify",
       &RunPinVerify},
      {"pin-change",
       "Change the PIN (FAModifyPasswd): the new one exactly 6 characters, not a reserved value",
       "",
       {},
       true,
       "velkor pin-change",
       &RunPinChange},
      {"pin-unblock",
       "Unblock the PIN (FAUnlockPass); reads the unblock code, then the new PIN",
       "",
       {},
       true,
       "velkor pin-unblock",
       &RunPinUnblock},
      {"pin-reload",
       "Reload the PIN (FAreloadPass); reads the reload code, then the new PIN",
       "",
       {},
       true,
       "velkor pin-reload",
       &RunPinReload},
      {"md5",
       "MD5 digest of a file or standard input (softMD5)",
       "[FILE]",
       {{"in", "FILE", "the data (default: the FILE argument or standard input)"},
        {"out", "FILE", "also write the 16-byte digest to FILE, raw"}},
       false,
       "velkor md5 data.txt --out data.md5",
       &RunMd5},
      {"dha",
       "DHA digest of a file or standard input (softDHA)",
       "[FILE]",
       {{"length", "N", "digest length: 16, 8 or 4 (default 16)"},
        {"in", "FILE", "the data (default: the FILE argument or standard input)"},
        {"out", "FILE", "also write the digest to FILE, raw"}},
       false,
       "velkor dha --length 8 data.txt",
       &RunDha},
      {"random-get",
       "Show the 16-byte random pool (GetRandom)",
       "",
       {},
       false,
       "velkor random-get",
       &RunRandomGet},
      {"random-mix",
       "Mix 16 bytes into the random pool (SetRandom); exit 1 when nothing was stored",
       "[HEX]",
       {{"value", "HEX", "the 16 bytes as hex"}},
       false,
       "velkor random-mix 0f1e2d3c4b5a69788796a5b4c3d2e1f0",
       &RunRandomMix},
      {"modules",
       "List the library's driver module table (GetDllList)",
       "",
       {{"all", nullptr, "also try the first port of every other row"}},
       true,
       "velkor modules --all",
       &RunModules},
      {"cards",
       "List the port rows whose driver module loads and the ports that hold a card "
       "(InitComPort, ReadID); writes nothing",
       "",
       {{"all", nullptr, "every row and every port, and why a row's module does not load"}},
       false,
       "velkor cards",
       &RunCards},
      {"codes",
       "List the library's result bytes and their meanings",
       "",
       {},
       false,
       "velkor codes --json",
       &RunCodes},
  };
  return commands;
}

// Declared outside the unnamed namespace so that it refers to the definition in the other source
// file. "--version" is handled directly in Run and therefore has no row in the command table.
int RunVersion();  // tools/command_version.cpp

}  // namespace velkor_tool

namespace {

using namespace velkor_tool;

// Returns a pointer into the given vector, valid as long as that vector is neither changed nor
// destroyed, or nullptr for an unknown name. Names must match whole and in the same case: "sign"
// does not find "sign-record", nor "Sign" the command "sign".
const CommandSpec* FindCommand(const std::vector<CommandSpec>& commands, const char* name) {
  for (const CommandSpec& candidate : commands) {
    if (std::strcmp(name, candidate.name) == 0) return &candidate;
  }
  return nullptr;
}

// Looks through the raw arguments before any of them is parsed, because an unknown command or a
// bad option must already be reported in the chosen form. The position does not matter: "velkor
// nosuch --json" gets its usage error as JSON.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// Help on standard output: as text, or with --json as one object.
int ShowHelp(const std::string& command, const std::string& text, bool json) {
  // The text form bypasses Report, so the help appears just as it was composed, without a field
  // name.
  if (json) {
    Report report(command, true);
    report.Text("help", text);
    report.Print();
  } else {
    // Written by length rather than as a format string, so a percent sign in the help text has no
    // special meaning.
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return kExitOk;
}

// Standard output is checked once the command is done: a result that could
// not be written is not a success.
int CheckStandardOutput(const std::string& command, int status) {
  // Output may wait in two buffers, that of std::cout and that of stdout, since help text is
  // written with fwrite. Both are flushed before their state is read, because a full disk or a
  // closed pipe may show only when the bytes leave the buffer.
  std::cout.flush();
  bool ok = std::cout.good() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (ok) return status;
  std::cerr << "velkor " << command << ": cannot write standard output" << std::endl;
  // Only a success is turned into a failure. A run that already ended with kExitUsage keeps that
  // status, which says more about what went wrong.
  return status == kExitOk ? kExitFailed : status;
}

// Takes the command line through fixed stages: version and help, finding the command, parsing,
// creating the outputs, running, reporting. A stage that fails reports the error and returns, so
// later stages can rely on the earlier ones. Paths that write to standard output return through
// CheckStandardOutput; a new one should do the same, or a lost result would count as success.
int Run(int argc, char** argv) {
  const std::vector<CommandSpec>& commands = Commands();
  const bool json = AsksForJson(argc, argv);
  // Must come before argv[1] is used. Without a command the help is an error message, so it goes
  // to standard error and the status is kExitUsage; help that was asked for goes to standard
  // output with kExitOk.
  if (argc < 2) {
    std::string text = ToolHelpText(commands);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return kExitUsage;
  }
  std::string first = argv[1];
  if (first == "--version") return CheckStandardOutput("--version", RunVersion());
  if (first == "--help" || first == "-h" || first == "help") {
    // "velkor help COMMAND" is that command's help.
    for (int i = 2; i < argc; ++i) {
      // Options are passed over, so "velkor help --json sign" still shows the help of sign. The
      // first argument without a leading dash decides, and later ones are not looked at.
      if (argv[i][0] == '-') continue;
      const CommandSpec* command = FindCommand(commands, argv[i]);
      if (command == nullptr) {
        Report report("help", json);
        report.UsageError(std::string("unknown command \"") + argv[i] + "\" (see velkor --help)");
        report.Print();
        return CheckStandardOutput("help", kExitUsage);
      }
      return CheckStandardOutput(command->name,
                                 ShowHelp(command->name, CommandHelpText(*command), json));
    }
    // Reached when no command name follows, as in "velkor --help" or "velkor help --json".
    return CheckStandardOutput("help", ShowHelp("help", ToolHelpText(commands), json));
  }
  const CommandSpec* command = FindCommand(commands, argv[1]);
  if (command == nullptr) {
    // The report carries the name as it was typed, since there is no table row to take it from.
    Report report(argv[1], json);
    report.UsageError("unknown command \"" + first + "\" (see velkor --help)");
    report.Print();
    return CheckStandardOutput(first, kExitUsage);
  }
  Invocation invocation;
  // Created before parsing because parse errors are reported through it as well; the command later
  // adds its results to the same object.
  Report report(command->name, json);
  std::string error;
  // Parsing starts at index 2, after the program name and the command. On failure, error holds the
  // message for the report.
  if (!ParseCommandLine(*command, argc, argv, 2, invocation, error)) {
    report.UsageError(error);
    report.Print();
    return CheckStandardOutput(command->name, kExitUsage);
  }
  // Help is answered before the outputs are opened, so asking for it together with an output
  // option creates no file.
  if (invocation.help) {
    return CheckStandardOutput(command->name,
                               ShowHelp(command->name, CommandHelpText(*command), json));
  }
  // Every output is created before the command touches a card.
  if (!OpenOutputs(invocation, error)) {
    // An output that cannot be opened ends the run as a usage error, and the command's function is
    // never called.
    report.UsageError(error);
    report.Print();
    return CheckStandardOutput(command->name, kExitUsage);
  }
  // When one of the outputs is standard output itself, as with "keygen --pem -", the report moves
  // to standard error. Otherwise its lines would mix with the data and spoil it for the program
  // reading it. This has to happen before the report is printed.
  for (const auto& output : invocation.outputs) {
    if (output.second.standard()) report.MoveToStandardError();
  }
  int status = kExitFailed;
  // Running out of memory becomes a failed report instead of ending the program abruptly, so the
  // exit status and the output still follow the usual form. Other exceptions are not caught here.
  try {
    status = command->run(invocation, report);
  } catch (const std::bad_alloc&) {
    status = report.FailCheck("out of memory");
  }
  // Printed after success and failure alike, and before standard output is checked, so that the
  // check covers the report too.
  report.Print();
  return CheckStandardOutput(command->name, status);
}

}  // namespace

#if defined(_WIN32)
namespace {

// Windows hands main the arguments in the ANSI code page, whose best-fit
// mapping silently turns characters it lacks into others ("Ł" into "L",
// "∕" into "/"): the tool would then read or write another file than the
// one named. Each argument as typed (UTF-16) must convert exactly, or the
// run is refused before anything is opened.
bool ArgumentsConvertExactly(const char* command, bool json) {
  // The arguments are split again from the UTF-16 command line, because the argv that main
  // receives has already been converted and no longer shows what was lost.
  int count = 0;
  LPWSTR* typed = CommandLineToArgvW(GetCommandLineW(), &count);
  if (typed == nullptr) return true;
  bool exact = true;
  // Starts at 1 to leave out the program name, and ends at the first argument that does not
  // convert, so at most one error is reported.
  for (int i = 1; i < count && exact; ++i) {
    BOOL lost = FALSE;
    // With no buffer the call only measures. The length -1 makes it count the terminating zero, so
    // even an empty argument gives 1 and a result of 0 can only mean failure. WC_NO_BEST_FIT_CHARS
    // makes a character without an exact counterpart set lost instead of being replaced by a
    // similar one.
    int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed[i], -1, nullptr, 0, nullptr, &lost);
    // Both conditions are needed: a failed call may leave lost unset, and a call that replaced
    // characters still returns a length.
    if (length != 0 && !lost) continue;
    exact = false;
    velkor_tool::Report report(command, json);
    report.UsageError("argument " + std::to_string(i) +
                      " has characters that this system's ANSI code page (" +
                      std::to_string(GetACP()) +
                      ") cannot hold, which Windows would pass on as other characters (another "
                      "file name): use a name without them");
    report.Print();
  }
  // CommandLineToArgvW returns the array and its strings as one block that the caller frees with
  // LocalFree. The loop ends through its condition rather than a return, so this line is reached
  // after a refusal as well.
  LocalFree(typed);
  return exact;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  bool json = false;
  for (int i = 1; i < argc; ++i) json = json || std::strcmp(argv[i], "--json") == 0;
  // Done before Run, which may create output files under the converted names. argv[1] is read only
  // when it exists; without a command the report gets an empty name.
  if (!ArgumentsConvertExactly(argc > 1 ? argv[1] : "", json)) return velkor_tool::kExitUsage;
#endif
  return Run(argc, argv);
}
