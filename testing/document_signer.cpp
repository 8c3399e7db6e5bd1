// The tests' document key with CNG; see document_signer.h.
#include "document_signer.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace qorvin::testing {
namespace {

std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

}  // namespace

DocumentSigner::DocumentSigner() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return;
  algorithm_ = algorithm;
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm, &key, 256, 0))) return;
  if (!BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key, 0))) {
    BCryptDestroyKey(key);
    return;
  }
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  ULONG size = 0;
  if (!BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                                      &size, 0)) ||
      size != blob.size()) {
    BCryptDestroyKey(key);
    return;
  }
  key_ = key;
  const std::string hex = "04" + Hex(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  publicKey_.assign(hex.begin(), hex.end());
}

DocumentSigner::~DocumentSigner() {
  if (key_) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key_));
  if (algorithm_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

std::string DocumentSigner::Sign(const std::string& document) const {
  if (!key_) return std::string();
  BCRYPT_ALG_HANDLE sha = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return std::string();
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(document.data())),
                                          static_cast<ULONG>(document.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0));
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(sha, 0);
  if (!ok) return std::string();
  unsigned char signature[64];
  ULONG size = 0;
  if (!BCRYPT_SUCCESS(BCryptSignHash(static_cast<BCRYPT_KEY_HANDLE>(key_), nullptr, digest, sizeof(digest), signature,
                                     sizeof(signature), &size, 0)) ||
      size != sizeof(signature)) {
    return std::string();
  }
  return Hex(signature, sizeof(signature));
}

}  // namespace qorvin::testing
