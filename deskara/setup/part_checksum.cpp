// MD5 of a file with the platform's CNG provider (part_checksum.h).
#include "part_checksum.h"

#include <windows.h>
#include <bcrypt.h>

#include <cctype>
#include <vector>

#include "unique_handle.h"

namespace qorvin::deskara {

std::string FileMd5Hex(const std::wstring& path) {
  unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::string();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) return std::string();
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string hex;
  if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    std::vector<unsigned char> buffer(256 * 1024);
    bool ok = true;
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
        ok = false;
        break;
      }
      if (read == 0) break;
      if (!BCRYPT_SUCCESS(BCryptHashData(hash, buffer.data(), read, 0))) {
        ok = false;
        break;
      }
    }
    unsigned char digest[16];
    if (ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0))) {
      static const char kHex[] = "0123456789abcdef";
      for (unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
      }
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return hex;
}

bool FileMatchesMd5(const std::wstring& path, const std::string& expectedHex) {
  if (expectedHex.size() != 32) return false;
  std::string expected = expectedHex;
  for (char& c : expected) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return FileMd5Hex(path) == expected;
}

}  // namespace qorvin::deskara
