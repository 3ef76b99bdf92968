// Exports of the card RSA operations.
#include "api/arguments.h"
#include "card/card_rsa.h"
#include "include/velkor4.h"

using namespace velkor;

// Forwards each exported RSA call to the function of the same name in namespace velkor and returns
// its result unchanged. Key indexes, key file numbers and ports pass through Low8, so a slot
// holding 0x00000103 arrives as 3; pointers and the input, digest and signature lengths go on as
// they came. The velkor:: qualifier matters in these bodies, because the bare name would also find
// the export itself.
static_assert(sizeof(unsigned int) == sizeof(std::uint32_t), "32-bit length");
// Digest lengths are signed in the exports and go on without a cast or a sign test, so judging a
// negative one is left to the function called.
static_assert(sizeof(int) == sizeof(std::int32_t), "32-bit digest length");

// Lets the inner function work directly on the caller's length variable, with no copy back
// afterwards. On toolchains where uint32_t is unsigned long the pointer types differ despite equal
// width, hence the cast; the size assertion above keeps it from covering too many bytes.
static std::uint32_t* Length(unsigned int* length) {
  return reinterpret_cast<std::uint32_t*>(length);
}

extern "C" {

VK_API VK_RESULT VK_CALL SignData(unsigned int keyIndex8, const unsigned char* input,
                                  unsigned int inputLength, unsigned char* output,
                                  unsigned int* outputLength, unsigned int port) {
  return velkor::SignData(Low8(keyIndex8), input, inputLength, output, Length(outputLength),
                          Low8(port));
}

// Has the same parameter types as SignData, so the compiler would not notice if the two bodies
// called each other's target.
VK_API VK_RESULT VK_CALL rsaPrivateEncrypt(unsigned int keyIndex8, const unsigned char* input,
                                           unsigned int inputLength, unsigned char* output,
                                           unsigned int* outputLength, unsigned int port) {
  return velkor::rsaPrivateEncrypt(Low8(keyIndex8), input, inputLength, output,
                                   Length(outputLength), Low8(port));
}

// The modulus comes from the caller's memory, whereas PublicDecryptUsePKFile takes a key file
// number. The 128 in the parameter's name is not enforced by its pointer type.
VK_API VK_RESULT VK_CALL PublicDecrypt(const unsigned char* modulus128, const unsigned char* input,
                                       unsigned int inputLength, unsigned char* output,
                                       unsigned int* outputLength, unsigned int port) {
  return velkor::PublicDecrypt(modulus128, input, inputLength, output, Length(outputLength),
                               Low8(port));
}

VK_API VK_RESULT VK_CALL PublicDecryptUsePKFile(unsigned int keyFile8, const unsigned char* input,
                                                unsigned int inputLength, unsigned char* output,
                                                unsigned int* outputLength, unsigned int port) {
  return velkor::PublicDecryptUsePKFile(Low8(keyFile8), input, inputLength, output,
                                        Length(outputLength), Low8(port));
}

VK_API VK_RESULT VK_CALL VerifySign(const unsigned char* modulus128, const unsigned char* digest,
                                    int digestLength, const unsigned char* signature,
                                    unsigned int signatureLength, unsigned int port) {
  return velkor::VerifySign(modulus128, digest, digestLength, signature, signatureLength,
                            Low8(port));
}

VK_API VK_RESULT VK_CALL VerifySignUsePKFile(unsigned int keyFile8, const unsigned char* digest,
                                             int digestLength, const unsigned char* signature,
                                             unsigned int signatureLength, unsigned int port) {
  return velkor::VerifySignUsePKFile(Low8(keyFile8), digest, digestLength, signature,
                                     signatureLength, Low8(port));
}

VK_API VK_RESULT VK_CALL GenerateRSAKey(unsigned int keyIndex8, unsigned char* modulus128,
                                        unsigned int port) {
  return velkor::GenerateRSAKey(Low8(keyIndex8), modulus128, Low8(port));
}

// The modulus is const here but writable in GenerateRSAKey, where the same position holds a buffer
// to fill.
VK_API VK_RESULT VK_CALL WritePublickey(unsigned int keyIndex8, const unsigned char* modulus128,
                                        unsigned int port) {
  return velkor::WritePublickey(Low8(keyIndex8), modulus128, Low8(port));
}

}  // extern "C"
