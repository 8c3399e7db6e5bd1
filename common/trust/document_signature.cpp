// ECDSA P-256 signatures of documents with CNG; see document_signature.h.
#include "document_signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "deploy_settings.h"
#include "digest.h"
#include "text_convert.h"

namespace qorvin::trust {
namespace {

// Byte length of one P-256 coordinate and of each of r and s.
constexpr size_t kCoordinate = 32;

}  // namespace

// The suffix goes before the first '?' or '#', so "b.xml?v=2" becomes "b.xml.sig?v=2".
std::string SignatureUrl(const std::string& url) {
  const size_t query = url.find_first_of("?#");
  if (query == std::string::npos) return url + ".sig";
  return url.substr(0, query) + ".sig" + url.substr(query);
}

std::wstring PinnedDocumentKey() { return deploy::FreshSetting(deploy::Key::TrustDocumentKey); }

// The key must decode to 65 bytes starting 0x04, and the signature must be 64 raw bytes or hex
// that decodes to exactly 64; anything else returns false before CNG is touched.
bool DocumentSignatureValid(const std::string& document, const std::string& signature, const std::wstring& keyHex) {
  std::string key, sig;
  // Key texts are hex digits; anything else in them is no key.
  if (!FromHex(NarrowAscii(keyHex), &key) || key.size() != 1 + 2 * kCoordinate || key[0] != 0x04) return false;
  if (signature.size() == 2 * kCoordinate) {
    sig = signature;
  } else if (!FromHex(signature, &sig) || sig.size() != 2 * kCoordinate) {
    return false;
  }
  // CNG's public key blob is its header followed by X then Y, so the leading 0x04 of the
  // uncompressed point is dropped.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinate);
  auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header->cbKey = kCoordinate;
  std::copy(key.begin() + 1, key.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));

  const std::string digest = DigestOf(DigestKind::kSha256, document.data(), document.size());
  if (digest.size() != 32) return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  bool valid = false;
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                                         static_cast<ULONG>(blob.size()), 0))) {
    // BCryptVerifySignature returns zero only when the signature matches the SHA-256 digest under
    // the key.
    valid = BCryptVerifySignature(handle, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
                                  static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(sig.data()),
                                  static_cast<ULONG>(sig.size()),
                                  0) == 0;
    BCryptDestroyKey(handle);
  }
  // Any handle opened is released on every path that reaches here, valid or not.
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return valid;
}

}  // namespace qorvin::trust
