// The tests' document key with CNG; see document_signer.h.
#include "document_signer.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace qorvin::testing {
namespace {

// Lowercase digits, two per byte, high nibble first; for example, byte 0xA5 becomes "a5".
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
  // algorithm_ is set before the key steps, so the destructor closes the provider even when key
  // generation fails.
  algorithm_ = algorithm;
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm, &key, 256, 0))) return;
  if (!BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key, 0))) {
    // A key that cannot be finalized is destroyed and key_ stays null, so ok() returns false.
    BCryptDestroyKey(key);
    return;
  }
  Adopt(key);
}

DocumentSigner::DocumentSigner(const std::wstring& keyFile) {
  // SEC1 DER of a P-256 key is 121 bytes: 30 77 02 01 01 04 20 <d>, the curve's OID
  // (a0 0a 06 08 2a 86 48 ce 3d 03 01 07), then a1 44 03 42 00 04 <X> <Y>.
  static const unsigned char kHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  static const unsigned char kCurve[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                                         0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
  // Only a file of exactly 121 bytes, read in full, is accepted.
  unsigned char der[121];
  DWORD read = 0;
  HANDLE file = CreateFileW(keyFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  const bool whole = GetFileSizeEx(file, &size) && size.QuadPart == sizeof(der) &&
                     ReadFile(file, der, sizeof(der), &read, nullptr) && read == sizeof(der);
  CloseHandle(file);
  // The fixed bytes are checked at offsets 0 and 39 as the layout comment above sets out; any
  // other content leaves ok() false.
  if (!whole || memcmp(der, kHead, sizeof(kHead)) != 0 || memcmp(der + 39, kCurve, sizeof(kCurve)) != 0) return;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return;
  algorithm_ = algorithm;
  // A BCRYPT_ECCPRIVATE_BLOB is the header followed by X, Y and d, each 32 bytes long.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  memcpy(blob.data(), &header, sizeof(header));
  memcpy(blob.data() + sizeof(header), der + 57, 64);      // X, Y
  memcpy(blob.data() + sizeof(header) + 64, der + 7, 32);  // d
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                         static_cast<ULONG>(blob.size()), 0))) {
    Adopt(key);
  }
  // Both copies of the private key are wiped whether or not the import succeeded.
  SecureZeroMemory(blob.data(), blob.size());
  SecureZeroMemory(der, sizeof(der));
}

// Takes ownership of the handle: on success it is kept in key_, on failure it is destroyed.
bool DocumentSigner::Adopt(void* handle) {
  BCRYPT_KEY_HANDLE key = static_cast<BCRYPT_KEY_HANDLE>(handle);
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  ULONG size = 0;
  // The public blob must fill the header plus X and Y (64 bytes) exactly, or the key is refused.
  if (!BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                                      &size, 0)) ||
      size != blob.size()) {
    BCryptDestroyKey(key);
    return false;
  }
  key_ = key;
  // Prepending "04" gives the uncompressed point form, 2 + 128 = 130 hex digits.
  const std::string hex = "04" + Hex(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  publicKey_.assign(hex.begin(), hex.end());
  return true;
}

DocumentSigner::~DocumentSigner() {
  if (key_) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key_));
  if (algorithm_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

std::string DocumentSigner::Sign(const std::string& document) const {
  if (!key_) return std::string();
  BCRYPT_ALG_HANDLE sha = nullptr;
  // A SHA-256 provider is opened and closed on every call, and the document's digest is what gets
  // signed.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return std::string();
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(document.data())),
                                          static_cast<ULONG>(document.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0));
  // The hash object is destroyed whether or not hashing succeeded.
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(sha, 0);
  if (!ok) return std::string();
  unsigned char signature[64];
  ULONG size = 0;
  // ECDSA takes no padding information; a P-256 signature is r followed by s, 64 bytes in all.
  if (!BCRYPT_SUCCESS(BCryptSignHash(static_cast<BCRYPT_KEY_HANDLE>(key_), nullptr, digest, sizeof(digest), signature,
                                     sizeof(signature), &size, 0)) ||
      size != sizeof(signature)) {
    return std::string();
  }
  return Hex(signature, sizeof(signature));
}

}  // namespace qorvin::testing
