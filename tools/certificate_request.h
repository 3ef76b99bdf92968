// PKCS#10 certificate requests (RFC 2986) for a card key: the request's
// body is built here, the card signs it, and the signature completes it.
#ifndef VELKOR_TOOL_CERTIFICATE_REQUEST_H
#define VELKOR_TOOL_CERTIFICATE_REQUEST_H

#include <string>
#include <vector>

namespace velkor_tool {

// The DER Name of a subject written as OpenSSL writes one:
// "/CN=name/O=organisation", with the attributes CN, O, OU, C, L, ST and
// emailAddress; a backslash takes the next character as it is. False with
// a message for anything else.
bool BuildSubjectName(const std::string& subject, std::vector<unsigned char>& name,
                      std::string& error);

// CertificationRequestInfo: version 0, the subject, the public key
// (SubjectPublicKeyInfo DER) and no attributes.
std::vector<unsigned char> BuildRequestInfo(const std::vector<unsigned char>& name,
                                            const std::vector<unsigned char>& public_key);

// The whole request: the body, the algorithm (RSA with the hash whose
// algorithm arc is given, 1.2.840.113549.1.1.N) and the signature.
std::vector<unsigned char> BuildRequest(const std::vector<unsigned char>& request_info,
                                        unsigned char rsa_signature_oid,
                                        const std::vector<unsigned char>& signature);

}  // namespace velkor_tool

#endif
