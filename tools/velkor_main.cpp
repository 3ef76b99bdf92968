// velkor: issues, inspects and uses cards through the exports of VELKOR4.
#include <cstring>
#include <iostream>

#include "tools/commands.h"

namespace velkor_tool {
namespace {

const OptionSpec kTagOptions[] = {
    {"tag", "HEX", "17-byte operation tag as hex"},
    {"tag-text", "TEXT", "operation tag as text, up to 17 characters, zero-padded"},
};
const OptionSpec kPublicKeyOptions[] = {
    {"modulus", "HEX", "the 128-byte modulus as hex (exponent 65537)"},
    {"pubkey", "FILE", "a PEM or DER public key, or a certificate holding the key"},
    {"key-file", "N", "a public key held on the card (VerifySignUsePKFile)"},
};

std::vector<OptionSpec> With(std::vector<OptionSpec> options, const OptionSpec* extra,
                             std::size_t count) {
  options.insert(options.end(), extra, extra + count);
  return options;
}

}  // namespace

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"issue",
       "Erase and issue a card (InitICcard, WriteICcard); asks for its new PIN",
       "",
       {{"id", "HEX", "16-byte card ID (default: generated)"},
        {"uk", "HEX", "16-byte UK value (default: generated)"},
        {"enter-keys", nullptr,
         "enter the two 16-byte key values as hex after the PIN (default: generated, not shown)"},
        {"log-count", "N", "log count handed to the log reset, 3-253 (default 253)"}},
       true,
       "velkor issue --id 00112233445566778899aabbccddeeff",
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
       "Have the card sign raw bytes with a private key (SignData)",
       "[FILE]",
       {{"key", "N", "key index on the card (default 0)"},
        {"in", "FILE", "bytes to sign (default: the FILE argument or standard input)"},
        {"out", "FILE", "write the signature here"}},
       true,
       "velkor sign --key 0 --in block.bin --out block.sig",
       &RunSign},
      {"verify", "Verify a signature against a digest (VerifySign, VerifySignUsePKFile)", "",
       With({{"digest", "HEX", "the expected tail of the decrypted signature"},
             {"md5-of", "FILE", "expect the MD5 digest of this file (softMD5)"},
             {"signature", "FILE", "the signature, raw bytes"}},
            kPublicKeyOptions, 3),
       true, "velkor verify --pubkey card-key.pem --md5-of data.txt --signature data.sig",
       &RunVerify},
      {"sign-record", "Sign data in a record bound to the card (SignDatawithHead)", "[FILE]",
       With({{"type", "N", "record type: 1 (data up to 65 bytes) or 2 (MD5 of the data)"},
             {"key", "N", "key index on the card (default 0)"},
             {"log", nullptr, "also write the tag to the card's log"},
             {"in", "FILE", "the data (default: the FILE argument or standard input)"},
             {"out", "FILE", "write the 190-byte record (header and signature) here"}},
            kTagOptions, 2),
       true,
       "velkor sign-record --type 2 --tag-text PAYMENT-0001 --log --in data.txt --out rec.bin",
       &RunSignRecord},
      {"verify-record", "Verify a signed record: rebuild its block, check it (VerifySign)", "",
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
       true, "velkor log-backup --tag-text BACKUP --out backup.bin --data-out backup.tags",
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
       "Change the PIN (FAModifyPasswd)",
       "",
       {},
       true,
       "velkor pin-change",
       &RunPinChange},
      {"pin-unblock",
       "Unblock the PIN with the unblock code (FAUnlockPass)",
       "",
       {},
       true,
       "velkor pin-unblock",
       &RunPinUnblock},
      {"pin-reload",
       "Reload the PIN (FAreloadPass)",
       "",
       {},
       true,
       "velkor pin-reload",
       &RunPinReload},
      {"md5",
       "MD5 digest of a file or standard input (softMD5)",
       "[FILE]",
       {{"in", "FILE", "the data (default: the FILE argument or standard input)"}},
       false,
       "velkor md5 data.txt",
       &RunMd5},
      {"dha",
       "DHA digest of a file or standard input (softDHA)",
       "[FILE]",
       {{"length", "N", "digest length: 16, 8 or 4 (default 16)"},
        {"in", "FILE", "the data (default: the FILE argument or standard input)"}},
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
       "Mix 16 bytes into the random pool (SetRandom)",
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

int RunVersion();  // tools/command_version.cpp

}  // namespace velkor_tool

int main(int argc, char** argv) {
  using namespace velkor_tool;
  const std::vector<CommandSpec>& commands = Commands();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
    PrintToolHelp(commands);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) return RunVersion();
  const CommandSpec* command = nullptr;
  for (const CommandSpec& candidate : commands) {
    if (std::strcmp(argv[1], candidate.name) == 0) command = &candidate;
  }
  if (command == nullptr) {
    std::cerr << "velkor: unknown command \"" << argv[1] << "\" (see velkor --help)" << std::endl;
    return kExitUsage;
  }
  Invocation invocation;
  std::string error;
  if (!ParseCommandLine(*command, argc, argv, 2, invocation, error)) {
    std::cerr << "velkor " << command->name << ": " << error << std::endl;
    return kExitUsage;
  }
  if (invocation.help) {
    PrintCommandHelp(*command);
    return kExitOk;
  }
  Report report(command->name, invocation.json);
  for (const char* output : {"out", "pem", "der", "data-out"}) {
    if (invocation.Value(output) == "-") report.MoveToStandardError();
  }
  int status = command->run(invocation, report);
  report.Print();
  return status;
}
