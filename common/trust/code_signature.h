// Authenticode signatures of programs and DLLs that came from a download. A file is trusted as
// code when its embedded signature verifies, the image still has the digest that was signed (a
// changed byte anywhere outside the signature refuses it), and the signer's certificate is one
// the install pins by its SHA-256 thumbprint. The chain above the signer is not asked for: the
// install pins the leaf itself, so a self-signed publisher or an unknown root is fine, and a
// certificate nobody pinned never is.
//
// The image digest is computed here, over the file as the PE format lays it out (everything but
// the checksum field, the certificate table's directory entry and the table itself), and
// compared with the digest inside the signed data; the signature over that data and its
// authenticated attributes is verified with the platform's cryptographic message functions.
#pragma once

#include <string>

namespace qorvin::trust {

enum class CodeVerdict {
  kTrusted,           // signed by a pinned publisher, the image as it was signed
  kUnreadable,        // missing, unreadable or not a PE image
  kNotSigned,         // no signature
  kBadSignature,      // a signature that is malformed or does not verify
  kBadDigest,         // the image was changed after it was signed
  kUnknownPublisher,  // a valid signature by a publisher the install does not pin
};

struct CodeCheck {
  CodeVerdict verdict = CodeVerdict::kUnreadable;
  std::wstring signer;  // the signer's SHA-256 thumbprint (lower-case hex) once the signature verified
};

// Checks `path` against `pinned`, a list of thumbprints (hex, any case; separated by commas,
// semicolons or white space; ':' inside a thumbprint is ignored).
CodeCheck CheckCodeSignature(const std::wstring& path, const std::wstring& pinned);

// The same against the install's pinned publishers ([Trust] Publishers).
CodeCheck CheckCodeSignature(const std::wstring& path);

// A short English reason for a verdict, for failure events and logs.
const wchar_t* CodeVerdictText(CodeVerdict verdict);

// SHA-256 thumbprint (lower-case hex) of the certificate a DER or PEM file holds; "" when it
// holds none. For tools and tests that pin a certificate.
std::wstring CertificateThumbprint(const std::string& certificateBytes);

}  // namespace qorvin::trust
