// A document key of the tests' own: a fresh ECDSA P-256 key pair per object (or the demo's key,
// which the build makes with openssl), its public key as an install pins it, and signatures of
// documents as a server serves them beside the document.
#pragma once

#include <string>

namespace qorvin::testing {

class DocumentSigner {
 public:
  DocumentSigner();
  // The private key in `keyFile`: an ECDSA P-256 key as openssl writes it in DER
  // ("openssl ecparam -name prime256v1 -genkey -noout -outform DER"). ok() is false when the
  // file is missing or holds anything else.
  explicit DocumentSigner(const std::wstring& keyFile);
  ~DocumentSigner();
  DocumentSigner(const DocumentSigner&) = delete;
  DocumentSigner& operator=(const DocumentSigner&) = delete;

  bool ok() const { return key_ != nullptr; }
  // 130 hex digits: 04, X, Y.
  std::wstring PublicKeyHex() const { return publicKey_; }
  // The signature of `document` as 128 hex digits (r, s); "" on failure.
  std::string Sign(const std::string& document) const;

 private:
  bool Adopt(void* key);
  void* algorithm_ = nullptr;
  void* key_ = nullptr;
  std::wstring publicKey_;
};

}  // namespace qorvin::testing
