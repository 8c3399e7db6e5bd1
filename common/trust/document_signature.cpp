// ECDSA P-256 signatures of documents with CNG; see document_signature.h.
#include "document_signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "deploy_settings.h"
#include "digest.h"

namespace qorvin::trust {
namespace {

constexpr size_t kCoordinate = 32;

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

template <typename Text>
bool FromHex(const Text& text, std::vector<unsigned char>* out) {
  // White space around the digits (a line end after the text) is not part of them.
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\r' || text[begin] == '\n' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '\t')) --end;
  if ((end - begin) % 2) return false;
  out->clear();
  for (size_t i = begin; i < end; i += 2) {
    const int high = HexDigit(static_cast<wchar_t>(text[i])), low = HexDigit(static_cast<wchar_t>(text[i + 1]));
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

}  // namespace

std::string SignatureUrl(const std::string& url) {
  const size_t query = url.find_first_of("?#");
  if (query == std::string::npos) return url + ".sig";
  return url.substr(0, query) + ".sig" + url.substr(query);
}

std::wstring PinnedDocumentKey() { return deploy::FreshSetting(deploy::Key::TrustDocumentKey); }

bool DocumentSignatureValid(const std::string& document, const std::string& signature, const std::wstring& keyHex) {
  std::vector<unsigned char> key, sig;
  if (!FromHex(keyHex, &key) || key.size() != 1 + 2 * kCoordinate || key[0] != 0x04) return false;
  if (signature.size() == 2 * kCoordinate) {
    sig.assign(signature.begin(), signature.end());
  } else if (!FromHex(signature, &sig) || sig.size() != 2 * kCoordinate) {
    return false;
  }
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
    valid = BCryptVerifySignature(handle, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
                                  static_cast<ULONG>(digest.size()), sig.data(), static_cast<ULONG>(sig.size()),
                                  0) == 0;
    BCryptDestroyKey(handle);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return valid;
}

}  // namespace qorvin::trust
