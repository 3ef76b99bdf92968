// keygen, sign, verify and verify-record: the card's RSA keys.
#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/pem.h"
#include "tools/port_session.h"
#include "tools/rsa_public_key.h"
#include "tools/signed_record.h"

namespace velkor_tool {
namespace {

constexpr std::size_t kOutputCapacity = 256;  // room beyond one 1024-bit block

// The public key that checks a signature: a modulus given by the user
// (--modulus, --pubkey) or a key file on the card (--key-file).
struct PublicKey {
  bool on_card = false;
  unsigned long key_file = 0;
  std::vector<unsigned char> modulus;
};

bool PublicKeyOption(const Invocation& invocation, PublicKey& key, std::string& error) {
  int given = invocation.Has("modulus") + invocation.Has("pubkey") + invocation.Has("key-file");
  if (given != 1) {
    error = "give exactly one of --modulus HEX, --pubkey FILE or --key-file N";
    return false;
  }
  if (invocation.Has("key-file")) {
    key.on_card = true;
    return NumberOption(invocation, "key-file", 0, 255, 0, key.key_file, error);
  }
  if (invocation.Has("modulus")) {
    return HexOption(invocation, "modulus", kModulusLength, key.modulus, error);
  }
  std::vector<unsigned char> file, der;
  std::string path = invocation.Value("pubkey");
  if (!ReadWholeFile(path, file, error)) return false;
  std::string label;
  if (LooksLikePem(file)) {
    if (!DecodePem(file, label, der, error)) {
      error = path + ": " + error;
      return false;
    }
  } else {
    der = file;
  }
  if (!FindModulusInDer(der, key.modulus, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

int VerifyWith(const PublicKey& key, const std::vector<unsigned char>& digest,
               const unsigned char* signature, std::size_t signature_length, unsigned int port,
               Report& report) {
  unsigned char result = 0;
  const char* call = nullptr;
  if (key.on_card) {
    call = "VerifySignUsePKFile";
    result = VerifySignUsePKFile(static_cast<unsigned int>(key.key_file), digest.data(),
                                 static_cast<int>(digest.size()), signature,
                                 static_cast<unsigned int>(signature_length), port);
  } else {
    call = "VerifySign";
    result = VerifySign(key.modulus.data(), digest.data(), static_cast<int>(digest.size()),
                        signature, static_cast<unsigned int>(signature_length), port);
  }
  if (result != VK_OK) return report.Fail(call, result);
  report.Text("verified_by", call);
  report.Bool("valid", true);
  return kExitOk;
}

}  // namespace

int RunKeygen(Invocation& invocation, Report& report) {
  unsigned long key = 0;
  std::string error;
  if (!NumberOption(invocation, "key", 0, 255, 0, key, error)) return report.UsageError(error);
  return RunOnPort(invocation, report, [&](unsigned int port) {
    unsigned char modulus[kModulusLength];
    unsigned char result = GenerateRSAKey(static_cast<unsigned int>(key), modulus, port);
    if (result != VK_OK) return report.Fail("GenerateRSAKey", result);
    report.Number("key", key);
    report.Text("modulus", FormatHex(modulus, kModulusLength));
    report.Text("exponent", "65537");
    if (invocation.Has("pem") || invocation.Has("der")) {
      std::vector<unsigned char> der;
      if (!BuildPublicKeyDer(modulus, der, error)) return report.FailCheck(error);
      if (invocation.Has("der") && !WriteWholeFile(invocation.Value("der"), der, error)) {
        return report.UsageError(error);
      }
      if (invocation.Has("pem") &&
          !WriteWholeFile(invocation.Value("pem"), EncodePem("PUBLIC KEY", der), error)) {
        return report.UsageError(error);
      }
      if (invocation.Has("pem")) report.Text("pem", invocation.Value("pem"));
      if (invocation.Has("der")) report.Text("der", invocation.Value("der"));
    }
    return kExitOk;
  });
}

int RunSign(Invocation& invocation, Report& report) {
  unsigned long key = 0;
  std::vector<unsigned char> input;
  std::string error;
  if (!NumberOption(invocation, "key", 0, 255, 0, key, error) ||
      !InputOption(invocation, "in", input, error)) {
    return report.UsageError(error);
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    std::vector<unsigned char> signature(kOutputCapacity);
    unsigned int length = 0;
    unsigned char result =
        SignData(static_cast<unsigned int>(key), input.data(),
                 static_cast<unsigned int>(input.size()), signature.data(), &length, port);
    if (result != VK_OK) return report.Fail("SignData", result);
    if (length > signature.size()) {
      return report.FailCheck("the driver reported a signature of " + std::to_string(length) +
                              " bytes, more than a 1024-bit key gives");
    }
    signature.resize(length);
    report.Number("key", key);
    report.Number("length", length);
    report.Text("signature", FormatHex(signature));
    if (invocation.Has("out")) {
      std::string write_error;
      if (!WriteWholeFile(invocation.Value("out"), signature, write_error)) {
        return report.UsageError(write_error);
      }
      report.Text("written", invocation.Value("out"));
    }
    return kExitOk;
  });
}

int RunVerify(Invocation& invocation, Report& report) {
  PublicKey key;
  std::vector<unsigned char> digest, signature;
  std::string error;
  if (!PublicKeyOption(invocation, key, error)) return report.UsageError(error);
  if (invocation.Has("digest") == invocation.Has("md5-of")) {
    return report.UsageError("give the expected digest as --digest HEX or --md5-of FILE");
  }
  if (invocation.Has("digest")) {
    if (!ParseHex(invocation.Value("digest"), digest, error)) {
      return report.UsageError("--digest: " + error);
    }
    if (digest.empty() || digest.size() > kModulusLength) {
      return report.UsageError("--digest: 1 to 128 bytes");
    }
  } else {
    std::vector<unsigned char> data;
    if (!ReadWholeFile(invocation.Value("md5-of"), data, error)) return report.UsageError(error);
    digest.resize(16);
    softMD5(data.data(), static_cast<unsigned int>(data.size()), digest.data());
  }
  if (!RequiredOption(invocation, "signature", error) ||
      !ReadWholeFile(invocation.Value("signature"), signature, error)) {
    return report.UsageError(error);
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    report.Text("digest", FormatHex(digest));
    return VerifyWith(key, digest, signature.data(), signature.size(), port, report);
  });
}

int RunVerifyRecord(Invocation& invocation, Report& report) {
  PublicKey key;
  std::vector<unsigned char> record, data, block;
  std::string error;
  if (!PublicKeyOption(invocation, key, error) || !RequiredOption(invocation, "record", error) ||
      !ReadWholeFile(invocation.Value("record"), record, error) ||
      !RequiredOption(invocation, "data", error) ||
      !ReadWholeFile(invocation.Value("data"), data, error)) {
    return report.UsageError(error);
  }
  if (record.size() != kRecordLength) {
    return report.UsageError(invocation.Value("record") + ": a signed record is 190 bytes, not " +
                             std::to_string(record.size()));
  }
  if (!RebuildSignedBlock(record.data(), data, block)) {
    return report.UsageError(
        "record type is not \"1\" or \"2\", or type \"1\" data is above 65 "
        "bytes");
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    ReportHeader(report, record.data());
    report.Text("signed_block", FormatHex(block));
    // The whole rebuilt block is the digest: every byte must match.
    return VerifyWith(key, block, record.data() + kHeaderLength, kSignatureLength, port, report);
  });
}

}  // namespace velkor_tool
