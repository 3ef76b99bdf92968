// The fixture of the module's suites: the module loaded with dlopen and
// reached through C_GetFunctionList, as its clients load it, on a copy of
// the virtual card issued for the run; OpenSSL as the independent check.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "include/velkor4.h"
#include "pkcs11/config.h"
#include "pkcs11/p11.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An unset variable gives an empty string, as a std::string must not be built from null; callers
// test with empty().
inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// A file that cannot be opened also gives an empty result, so callers check for that where the
// content matters.
inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The terminating zero is left out, so a PIN or message has its exact length.
inline Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Each test gets its own directory, card copy and initialised module. SetUp stops at the first
// failed ASSERT and TearDown still runs, hence its checks for what was never set.
class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("P11_TEST_BUNDLE").empty()) << "run through run_tests.sh";
    pin_ = text(env("P11_TEST_PIN").c_str());
    char pattern[] = "/tmp/velkor-p11-case.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // A copy, so whatever a test does to its card does not reach the next one.
    write_file(dir_ + "/softcert-card0.vcard", read_file(env("P11_TEST_CARD")));
    // Port 41 has no card (a blank image is made when it is opened).
    write_file(dir_ + "/pkcs11.conf", text("# the test's slots\nslot 40\nslot 41\n"));
    // The variables must be in place before C_Initialize, which reads the configuration.
    setenv("VELKOR_SIM_DIR", dir_.c_str(), 1);
    setenv("VELKOR4_PKCS11_CONFIG", (dir_ + "/pkcs11.conf").c_str(), 1);
    certificate_ = read_file(env("P11_TEST_CERT"));
    ASSERT_FALSE(certificate_.empty());

    // RTLD_LOCAL keeps the module's symbols out of the global scope, so the tests reach it through
    // the function list alone.
    module_ = dlopen((env("P11_TEST_BUNDLE") + "/velkor4-pkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(&f_), CKR_OK);
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
  }

  void TearDown() override {
    // The result is ignored: a test may have finalised the module already.
    if (f_ != nullptr) f_->C_Finalize(nullptr);
    if (module_ != nullptr) dlclose(module_);
    std::error_code ignored;
    // The directory goes last, after the module that uses the card file has been finalised and
    // unloaded.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  CK_SESSION_HANDLE open(CK_FLAGS flags = CKF_SERIAL_SESSION) {
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    EXPECT_EQ(f_->C_OpenSession(0, flags, nullptr, nullptr, &h), CKR_OK);
    return h;
  }

  // Returns the code unchecked, so a test can also try a login that must fail. The cast is there
  // because C_Login takes a non-const pointer.
  CK_RV login(CK_SESSION_HANDLE h, const Bytes& pin) {
    return f_->C_Login(h, CKU_USER, const_cast<unsigned char*>(pin.data()), pin.size());
  }

  std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> wanted = {}) {
    // Room for eight handles in one call; a search with more matches would be cut off at eight.
    std::vector<CK_OBJECT_HANDLE> found(8);
    CK_ULONG n = 0;
    // An empty template is passed as null with count 0, which matches every object the session can
    // see.
    EXPECT_EQ(f_->C_FindObjectsInit(h, wanted.empty() ? nullptr : wanted.data(), wanted.size()),
              CKR_OK);
    EXPECT_EQ(f_->C_FindObjects(h, found.data(), found.size(), &n), CKR_OK);
    // Ends the search, or the session's next C_FindObjectsInit would find one still active.
    EXPECT_EQ(f_->C_FindObjectsFinal(h), CKR_OK);
    found.resize(n);
    return found;
  }

  CK_OBJECT_HANDLE object_of_class(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls) {
    CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
    std::vector<CK_OBJECT_HANDLE> found = find(h, {a});
    // None or several matches both give the invalid handle. A private key can be missing simply
    // because the session is not logged in.
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
  }

  Bytes attribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
    // A null value pointer asks for the length alone; the second call then fills a buffer of
    // exactly that size.
    CK_ATTRIBUTE a = {type, nullptr, 0};
    EXPECT_EQ(f_->C_GetAttributeValue(h, o, &a, 1), CKR_OK) << std::hex << type;
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(f_->C_GetAttributeValue(h, o, &a, 1), CKR_OK);
    return value;
  }

  // Passes no mechanism parameter, so it does not suit mechanisms that need one, such as PSS. The
  // session must see exactly one private key.
  Bytes sign(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE type, const Bytes& data) {
    CK_MECHANISM mechanism = {type, nullptr, 0};
    EXPECT_EQ(f_->C_SignInit(h, &mechanism, object_of_class(h, CKO_PRIVATE_KEY)), CKR_OK);
    Bytes signature(128);
    CK_ULONG length = signature.size();
    EXPECT_EQ(f_->C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), signature.data(),
                         &length),
              CKR_OK);
    signature.resize(length);
    return signature;
  }

  // The public key of the certificate, as OpenSSL reads it.
  EVP_PKEY* certificate_key() { return key_of(certificate_); }
  EVP_PKEY* key_of(const Bytes& certificate) {
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char* p = certificate.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    EXPECT_NE(x, nullptr);
    // X509_get_pubkey returns a reference of its own, which outlives the certificate freed below;
    // the caller must free the key.
    EVP_PKEY* key = x == nullptr ? nullptr : X509_get_pubkey(x);
    X509_free(x);
    return key;
  }

  // OpenSSL's public-key operation on a signature, with the given padding.
  Bytes recover(const Bytes& signature, int padding) {
    EVP_PKEY* key = certificate_key();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(256);
    std::size_t n = out.size();
    // The order matters: the context must be initialised for recovery before the padding can be
    // set.
    bool ok = ctx != nullptr && EVP_PKEY_verify_recover_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
              EVP_PKEY_verify_recover(ctx, out.data(), &n, signature.data(), signature.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    // Any failure gives an empty result, which a test's comparison with expected bytes then
    // reports.
    out.resize(ok ? n : 0);
    return out;
  }

  // PKCS#1 v1.5, or PSS with the MGF1 hash and salt length given.
  bool openssl_verifies(const EVP_MD* md, const Bytes& data, const Bytes& signature,
                        const EVP_MD* mgf1 = nullptr, int salt = 0, const Bytes* certificate = nullptr) {
    EVP_PKEY* key = key_of(certificate != nullptr ? *certificate : certificate_);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
    // Without an MGF1 hash the padding stays at OpenSSL's default for RSA keys, PKCS#1 v1.5. pctx
    // belongs to ctx and is not freed separately.
    if (ok && mgf1 != nullptr) {
      ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf1) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt) == 1;
    }
    // Takes the message itself and hashes it in OpenSSL, so a wrong hash in the module shows up
    // too.
    ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
  }

  // Two cards: the fixture's on port 40 and the second card on port 41.
  void use_two_cards() {
    // Must run before port 41 is first opened, or a blank image is made there instead.
    write_file(dir_ + "/softcert-card1.vcard", read_file(env("P11_TEST_CARD_B")));
    certificate_b_ = read_file(env("P11_TEST_CERT_B"));
    ASSERT_FALSE(certificate_b_.empty());
  }

  // Slots follow the configuration's lines: 0 is port 40 and 1 is port 41.
  CK_TOKEN_INFO token_info(CK_SLOT_ID slot = 0) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(f_->C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
  }

  // The library instance that the module loaded (dlopen shares it).
  template <typename Fn>
  Fn library_function(const char* name) {
    // RTLD_NOLOAD never loads a second copy: it gives a handle if the library is already in the
    // process, else null.
    void* library = dlopen((env("P11_TEST_BUNDLE") + "/libvelkor4.so.1").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr);
    Fn fn = library == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(library, name));
    // Drops just the reference taken here. The module still holds the library, so the function
    // stays valid until TearDown unloads the module.
    if (library != nullptr) dlclose(library);
    return fn;
  }

  CK_FUNCTION_LIST_PTR f_ = nullptr;
  void* module_ = nullptr;
  std::string dir_;
  Bytes pin_;
  Bytes certificate_;
  // Empty until use_two_cards has run.
  Bytes certificate_b_;
};

// PKCS#11 text fields are padded with blanks and have no terminating zero, so the width is given
// and the padding stays in the result.
inline std::string field(const unsigned char* bytes, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace
