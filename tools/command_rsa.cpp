// keygen, sign, verify and verify-record: the card's RSA keys.
#include "include/velkor4.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/pem.h"
#include "tools/port_session.h"
#include "tools/rsa_public_key.h"
#include "tools/signature_block.h"
#include "tools/signed_record.h"

namespace velkor_tool {
namespace {

constexpr std::size_t kOutputCapacity = 256;  // room beyond one 1024-bit block
// A key or certificate file: far more than a 1024-bit key or a card's
// certificate needs.
constexpr std::uint64_t kMaxKeyFile = 64 * 1024;
const char* const kLength32 = "the library takes a 32-bit length: longer data cannot be used";

// The public key that checks a signature: a modulus given by the user
// (--modulus, --pubkey) or a key file on the card (--key-file).
struct PublicKey {
  // Decides which of the other two fields counts: key_file when true, modulus when false.
  bool on_card = false;
  unsigned long key_file = 0;
  std::vector<unsigned char> modulus;
};

bool PublicKeyOption(const Invocation& invocation, PublicKey& key, std::string& error) {
  // Each Has gives 0 or 1, so the sum counts the options given: 0 and 2 or more are refused alike.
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
  if (!ReadBoundedFile(path, kMaxKeyFile, "a public key or certificate file is smaller", file,
                       error)) {
    return false;
  }
  std::string label;
  // PEM text is decoded first, anything else is taken to be DER already; both then go to
  // FindModulusInDer, which accepts or rejects the content.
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

// The export's own rule: only the last bytes of the decrypted block are
// compared with the digest.
int VerifyTail(const PublicKey& key, const std::vector<unsigned char>& digest,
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
  report.Text("checked", "tail");
  report.Bool("valid", true);
  report.Text("warning", "only the last " + std::to_string(digest.size()) +
                             " bytes of the signed block were compared (--tail): the bytes "
                             "before them were not checked and may say anything");
  return kExitOk;
}

// The whole block: the public key's decryption, then every byte of the
// block compared with the padded payload.
int VerifyWhole(const PublicKey& key, const std::vector<unsigned char>& payload,
                const unsigned char* signature, std::size_t signature_length, unsigned int port,
                Report& report) {
  unsigned char decrypted[kOutputCapacity] = {};
  unsigned int length = 0;
  unsigned char result = 0;
  const char* call = nullptr;
  if (key.on_card) {
    call = "PublicDecryptUsePKFile";
    result = PublicDecryptUsePKFile(static_cast<unsigned int>(key.key_file), signature,
                                    static_cast<unsigned int>(signature_length), decrypted,
                                    &length, port);
  } else {
    call = "PublicDecrypt";
    result = PublicDecrypt(key.modulus.data(), signature,
                           static_cast<unsigned int>(signature_length), decrypted, &length, port);
  }
  if (result != VK_OK) return report.Fail(call, result);
  if (length > kModulusLength) {
    return report.FailCheck("the driver reported a decrypted block of " + std::to_string(length) +
                            " bytes, more than a 1024-bit key gives");
  }
  report.Text("verified_by", call);
  report.Text("checked", "whole block");
  if (!WholeBlockMatches(decrypted, length, payload)) {
    report.Bool("valid", false);
    return report.FailCheck(
        "the signed block is not exactly the expected one (PKCS#1 v1.5 padding followed by "
        "the digest and nothing else)");
  }
  report.Bool("valid", true);
  return kExitOk;
}

}  // namespace

int RunKeygen(Invocation& invocation, Report& report) {
  unsigned long key = 0;
  std::string error;
  // Without --key this goes on to replace key 0.
  if (!NumberOption(invocation, "key", 0, 255, 0, key, error)) return report.UsageError(error);
  return RunOnPort(invocation, report, [&](unsigned int port) {
    unsigned char modulus[kModulusLength];
    unsigned char result = GenerateRSAKey(static_cast<unsigned int>(key), modulus, port);
    if (result != VK_OK) return report.Fail("GenerateRSAKey", result);
    // Reported before any file is written, so the new modulus is not lost if an output fails.
    report.Number("key", key);
    report.Text("modulus", FormatHex(modulus, kModulusLength));
    report.Text("exponent", "65537");
    // The old key is gone now: an output that fails says so.
    const std::string card_state = "key " + std::to_string(key) +
                                   " on the card is a new key pair (its modulus is shown above; "
                                   "the earlier key is gone)";
    // The PEM text wraps the same DER bytes, so either option needs them. Both WriteOutput calls
    // can then be made regardless, since one for an option not given writes nothing.
    if (invocation.Has("pem") || invocation.Has("der")) {
      std::vector<unsigned char> der;
      if (!BuildPublicKeyDer(modulus, der, error)) {
        return report.FailAfterCardChange(card_state, error);
      }
      std::string pem = EncodePem("PUBLIC KEY", der);
      if (!WriteOutput(invocation, "der", der, report, error) ||
          !WriteOutput(invocation, "pem", std::vector<unsigned char>(pem.begin(), pem.end()),
                       report, error)) {
        // The key on the card has already been replaced, so the message carries `card_state` along
        // with the reason the file could not be written.
        return report.FailAfterCardChange(card_state, error);
      }
    }
    return kExitOk;
  });
}

int RunSign(Invocation& invocation, Report& report) {
  unsigned long key = 0;
  InputData input;
  const HashForm* hash = nullptr;
  std::string error;
  if (!NumberOption(invocation, "key", 0, 255, 0, key, error) ||
      !InputOption(invocation, "in", kMax32BitLength, kLength32, input, error)) {
    return report.UsageError(error);
  }
  // With --hash the card signs the DigestInfo of the input's digest, as
  // other programs' RSA signatures (PKCS#1 v1.5) carry it; else the bytes.
  std::vector<unsigned char> digest, payload;
  if (invocation.Has("hash")) {
    hash = FindHash(invocation.Value("hash"));
    if (hash == nullptr) return report.UsageError("--hash: one of " + HashNames());
    digest = HashData(*hash, input.data(), input.size());
    payload = SignedPayload(hash, digest);
  }
  const unsigned char* signed_bytes = hash != nullptr ? payload.data() : input.data();
  std::size_t signed_length = hash != nullptr ? payload.size() : input.size();
  return RunOnPort(invocation, report, [&](unsigned int port) {
    std::vector<unsigned char> signature(kOutputCapacity);
    unsigned int length = 0;
    unsigned char result =
        SignData(static_cast<unsigned int>(key), signed_bytes,
                 static_cast<unsigned int>(signed_length), signature.data(), &length, port);
    if (result != VK_OK) return report.Fail("SignData", result);
    if (hash != nullptr) {
      report.Text("hash", hash->name);
      report.Text("digest", FormatHex(digest));
    }
    if (length > signature.size()) {
      return report.FailCheck("the driver reported a signature of " + std::to_string(length) +
                              " bytes, more than a 1024-bit key gives");
    }
    signature.resize(length);
    report.Number("key", key);
    report.Number("length", length);
    report.Text("signature", FormatHex(signature));
    std::string write_error;
    if (!WriteOutput(invocation, "out", signature, report, write_error)) {
      return report.FailCheck(write_error + " (the signature is shown above)");
    }
    return kExitOk;
  });
}

int RunVerify(Invocation& invocation, Report& report) {
  PublicKey key;
  std::vector<unsigned char> digest, signature;
  const HashForm* hash = nullptr;
  std::string error;
  if (!PublicKeyOption(invocation, key, error)) return report.UsageError(error);
  if (invocation.Has("digest") == invocation.Has("md5-of")) {
    return report.UsageError("give the expected digest as --digest HEX or --md5-of FILE");
  }
  if (invocation.Has("hash")) {
    hash = FindHash(invocation.Value("hash"));
    if (hash == nullptr) return report.UsageError("--hash: one of " + HashNames());
    if (invocation.Has("md5-of") && std::string(hash->name) != "md5") {
      return report.UsageError("--md5-of gives an MD5 digest: use --hash md5 with it, or none");
    }
  }
  if (invocation.Has("digest")) {
    if (!ParseHex(invocation.Value("digest"), digest, error)) {
      return report.UsageError("--digest: " + error);
    }
    if (digest.empty() || digest.size() > kModulusLength) {
      return report.UsageError("--digest: 1 to 128 bytes");
    }
    if (hash != nullptr && digest.size() != hash->digest_length) {
      return report.UsageError("--digest: a " + std::string(hash->name) + " digest is " +
                               std::to_string(hash->digest_length) + " bytes, not " +
                               std::to_string(digest.size()));
    }
  } else {
    InputData data;
    if (!data.Open(invocation.Value("md5-of"), kMax32BitLength, kLength32, error)) {
      return report.UsageError(error);
    }
    digest.resize(16);
    softMD5(data.data(), static_cast<unsigned int>(data.size()), digest.data());
  }
  if (!RequiredOption(invocation, "signature", error) ||
      !ReadBoundedFile(invocation.Value("signature"), kSignatureLength,
                       "a signature of a 1024-bit key is 128 bytes", signature, error)) {
    return report.UsageError(error);
  }
  std::vector<unsigned char> payload = SignedPayload(hash, digest);
  bool tail = invocation.Has("tail");
  return RunOnPort(invocation, report, [&](unsigned int port) {
    report.Text("digest", FormatHex(digest));
    if (hash != nullptr) report.Text("hash", hash->name);
    if (tail) return VerifyTail(key, payload, signature.data(), signature.size(), port, report);
    return VerifyWhole(key, payload, signature.data(), signature.size(), port, report);
  });
}

int RunVerifyRecord(Invocation& invocation, Report& report) {
  PublicKey key;
  std::vector<unsigned char> record, block;
  InputData data;
  std::string error;
  if (!PublicKeyOption(invocation, key, error) || !RequiredOption(invocation, "record", error) ||
      !ReadBoundedFile(invocation.Value("record"), kRecordLength, "a signed record is 190 bytes",
                       record, error) ||
      !RequiredOption(invocation, "data", error) ||
      !data.Open(invocation.Value("data"), kMax32BitLength, kLength32, error)) {
    return report.UsageError(error);
  }
  if (record.size() != kRecordLength) {
    return report.UsageError(invocation.Value("record") + ": a signed record is 190 bytes, not " +
                             std::to_string(record.size()));
  }
  if (!RebuildSignedBlock(record.data(), data.data(), data.size(), block)) {
    return report.UsageError(
        "record type is not \"1\" or \"2\", or type \"1\" data is above 65 "
        "bytes");
  }
  return RunOnPort(invocation, report, [&](unsigned int port) {
    ReportHeader(report, record.data());
    report.Text("signed_block", FormatHex(block));
    // The whole rebuilt block is what the card signed: every byte must match.
    return VerifyWhole(key, block, record.data() + kHeaderLength, kSignatureLength, port, report);
  });
}

}  // namespace velkor_tool
