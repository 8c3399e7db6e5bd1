// SHA-256 of a file with the platform's CNG provider (see package_check.h).
#include "package_check.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <vector>

#include "unique_handle.h"

namespace qorvin::fetchor {
namespace {

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE h) const noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashCloser {
  void operator()(BCRYPT_HASH_HANDLE h) const noexcept { BCryptDestroyHash(h); }
};

}  // namespace

std::wstring FileSha256(const std::wstring& path) {
  unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::wstring();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return std::wstring();
  }
  std::unique_ptr<void, AlgorithmCloser> algorithmOwner(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    return std::wstring();
  }
  std::unique_ptr<void, HashCloser> hashOwner(hash);
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return std::wstring();
    }
    if (read == 0) break;
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, buffer.data(), read, 0))) return std::wstring();
  }
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0))) return std::wstring();
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

bool FileMatchesSha256(const std::wstring& path, const std::wstring& expectedHex) {
  if (expectedHex.size() != 64) return false;
  const std::wstring actual = FileSha256(path);
  if (actual.size() != 64) return false;
  for (size_t i = 0; i < 64; ++i) {
    wchar_t ch = expectedHex[i];
    if (ch >= L'A' && ch <= L'F') ch = static_cast<wchar_t>(ch - L'A' + L'a');
    if (ch != actual[i]) return false;
  }
  return true;
}

}  // namespace qorvin::fetchor
