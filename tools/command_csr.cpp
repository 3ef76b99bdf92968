// csr: a PKCS#10 certificate request for a card key, signed by the card.
#include "include/velkor4.h"
#include "tools/certificate_request.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/hex.h"
#include "tools/option_values.h"
#include "tools/pem.h"
#include "tools/port_session.h"
#include "tools/result_codes.h"
#include "tools/rsa_public_key.h"
#include "tools/signature_block.h"

namespace velkor_tool {
namespace {

// Upper bound passed to ReadBoundedFile, so a wrong path to a large file is not taken in as a key.
constexpr std::uint64_t kMaxKeyFile = 64 * 1024;
// Room for twice the 128 bytes of a 1024-bit signature; the length that the driver reports decides
// how much of a buffer counts.
constexpr std::size_t kSignatureCapacity = 256;

// The modulus of the card key, from its public key or certificate file
// (as keygen --pem writes it).
bool ReadModulus(const std::string& path, std::vector<unsigned char>& modulus,
                 std::string& error) {
  std::vector<unsigned char> file, der;
  if (!ReadBoundedFile(path, kMaxKeyFile, "a public key or certificate file is smaller", file,
                       error)) {
    return false;
  }
  std::string label;
  // Without PEM armour the bytes are taken as DER unchanged. The label that DecodePem returns is
  // not compared with anything, so a public key and a certificate take the same path, and
  // FindModulusInDer decides whether there is a modulus.
  if (LooksLikePem(file)) {
    if (!DecodePem(file, label, der, error)) {
      error = path + ": " + error;
      return false;
    }
  } else {
    der = file;
  }
  if (!FindModulusInDer(der, modulus, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

// Whatever depends only on the arguments and the key file is checked and built before RunOnPort,
// so a bad option, key file or subject ends as a usage error without a port session. The public
// key in the request comes from the --pubkey file, not from the card.
int RunCsr(Invocation& invocation, Report& report) {
  unsigned long key = 0;
  std::vector<unsigned char> modulus, public_key, name;
  std::string error;
  if (!NumberOption(invocation, "key", 0, 255, 0, key, error) ||
      !RequiredOption(invocation, "subject", error) ||
      !RequiredOption(invocation, "pubkey", error) || !RequiredOption(invocation, "out", error)) {
    return report.UsageError(error);
  }
  const HashForm* hash = FindHash(invocation.Has("hash") ? invocation.Value("hash") : "sha256");
  if (hash == nullptr) return report.UsageError("--hash: one of " + HashNames());
  if (!ReadModulus(invocation.Value("pubkey"), modulus, error) ||
      !BuildPublicKeyDer(modulus.data(), public_key, error) ||
      !BuildSubjectName(invocation.Value("subject"), name, error)) {
    return report.UsageError(error);
  }
  std::vector<unsigned char> info = BuildRequestInfo(name, public_key);
  // These bytes serve twice: the card signs them, and the block recovered from the signature is
  // compared with them.
  std::vector<unsigned char> payload =
      SignedPayload(hash, HashData(*hash, info.data(), info.size()));
  return RunOnPort(invocation, report, [&](unsigned int port) {
    std::vector<unsigned char> signature(kSignatureCapacity);
    unsigned int length = 0;
    unsigned char result =
        SignData(static_cast<unsigned int>(key), payload.data(),
                 static_cast<unsigned int>(payload.size()), signature.data(), &length, port);
    if (result != VK_OK) return report.Fail("SignData", result);
    // Tested before the resize and the decryption, so that both work on exactly kModulusLength
    // bytes of signature.
    if (length != kModulusLength) {
      return report.FailCheck("the driver reported a signature of " + std::to_string(length) +
                              " bytes, not the 128 of a 1024-bit key");
    }
    signature.resize(length);
    // A request whose key is not the signing key would be refused by every
    // CA: the signature is checked against the given key first.
    unsigned char decrypted[kSignatureCapacity] = {};
    unsigned int decrypted_length = 0;
    // The condition that follows runs left to right: the block is compared only after VK_OK and a
    // decrypted length of at most kModulusLength, which keeps the comparison inside the buffer.
    result = PublicDecrypt(modulus.data(), signature.data(), length, decrypted, &decrypted_length,
                           port);
    // Another key's modulus may also be below the signature, which the
    // decryption then refuses: the same mismatch, its answer named.
    if (result != VK_OK || decrypted_length > kModulusLength ||
        !WholeBlockMatches(decrypted, decrypted_length, payload)) {
      std::string answer = result == VK_OK ? std::string()
                                           : " (PublicDecrypt: " +
                                                 DescribeResult(result, ResultScope::kAnyExport) + ")";
      return report.FailCheck("key " + std::to_string(key) + " on the card is not the key in " +
                              invocation.Value("pubkey") +
                              ": its signature does not verify with it" + answer +
                              "; no request written");
    }
    // The request must carry the very info bytes that were hashed; rebuilding them differently
    // here would leave the signature without a match. The algorithm OID comes from the same
    // HashForm as the digest.
    std::vector<unsigned char> request = BuildRequest(info, hash->rsa_signature_oid, signature);
    std::string pem = EncodePem("CERTIFICATE REQUEST", request);
    report.Number("key", key);
    report.Text("subject", invocation.Value("subject"));
    report.Text("hash", hash->name);
    report.Text("checked", "the card's signature verifies with the public key given");
    if (!WriteOutput(invocation, "out", std::vector<unsigned char>(pem.begin(), pem.end()), report,
                     error)) {
      return report.FailCheck(error);
    }
    return kExitOk;
  });
}

}  // namespace velkor_tool
