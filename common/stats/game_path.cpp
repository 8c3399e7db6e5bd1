// MakeGamePath over the CryptoAPI MD5 provider.
#include "game_path.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdint>

#include "deploy_settings.h"

namespace qorvin {

// Skips leading spaces and tab through carriage return, then reads an optional sign and the
// leading digits: "12ab" gives 12, and "" gives 0.
int GameIdNumber(const std::wstring& gameId) {
  size_t i = 0;
  while (i < gameId.size() && (gameId[i] == L' ' || (gameId[i] >= L'\t' && gameId[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < gameId.size() && (gameId[i] == L'+' || gameId[i] == L'-')) negative = gameId[i++] == L'-';
  // Saturates like the C library's wcstol, so an over-long id cannot wrap into another game's.
  int64_t value = 0;
  for (; i < gameId.size() && gameId[i] >= L'0' && gameId[i] <= L'9'; ++i) {
    value = value * 10 + (gameId[i] - L'0');
    // The magnitude stops at 2^31 so that a minus sign can still reach INT_MIN. "-99999999999"
    // gives -2147483648, while "99999999999" is then capped to 2147483647.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<int>(value);
}

std::string Md5Hex(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  // A verify-only context needs no key container; any failure from here on leaves the result
  // empty.
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return std::string();
  std::string hex;
  HCRYPTHASH hash = 0;
  if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
    BYTE digest[16];
    DWORD size = sizeof digest;
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof digest) {
      static const char kDigits[] = "0123456789abcdef";
      for (BYTE b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
      }
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return hex;
}

std::wstring MakeGamePath(const std::wstring& gameId, const std::string& suffix) {
  const int id = GameIdNumber(gameId);
  const std::string hex = Md5Hex(std::to_string(id) + suffix);
  // Only a full 32-digit digest is used; otherwise the game gets an empty path.
  if (hex.size() != 32) return std::wstring();
  wchar_t text[64];
  // Uses digits 0-1 and 30-31 of the digest, then the parsed id, so " 0042" ends in "/42". The
  // longest result is 17 characters, well inside the buffer.
  swprintf(text, 64, L"%c%c/%c%c/%d", hex[0], hex[1], hex[30], hex[31], id);
  return text;
}

std::wstring MakeGamePath(const std::wstring& gameId) {
  // The suffix is converted to the ANSI code page before hashing.
  return MakeGamePath(gameId, deploy::SettingA(deploy::Key::GamePathSuffix));
}

}  // namespace qorvin
