// The keyed seal on update instructions and journals; see install_seal.h.
#include "install_seal.h"

#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "digest.h"
#include "text_convert.h"
#include "whole_file.h"

namespace qorvin::trust {
namespace {

// 32 random bytes, stored in the key file as 64 hex digits.
constexpr size_t kSecretBytes = 32;
constexpr wchar_t kSealKey[] = L"Seal";
// The sections covered by the seal, in the order their text is concatenated.
constexpr const wchar_t* kSealedSections[] = {L"BasicInfo", L"PackInstall", L"FileReplace"};

// Reads at most 256 bytes and treats any non-zero result as failure; the text must decode to
// exactly 32 bytes, otherwise there is no secret.
bool ReadSecret(std::string* secret) {
  const std::wstring path = InstallSecretPath();
  std::string text;
  if (path.empty() || ReadWholeFile(path.c_str(), 256, &text) != 0) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return FromHex(text, secret) && secret->size() == kSecretBytes;
}

bool CreateSecret(std::string* secret) {
  const std::wstring path = InstallSecretPath();
  if (path.empty()) return false;
  unsigned char bytes[kSecretBytes];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
  // Starting the search at index 3 skips a drive root such as "C:\\"; each parent folder is
  // created, and failures are ignored because the write below decides.
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  const std::string text = ToHex(std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
  // Two processes creating it at once: whichever lands, both read the one that did.
  if (WriteWholeFileAtomically(path.c_str(), text.data(), text.size()) != 0) return false;
  // Rereading returns what is actually on disk, so both racing writers use the same secret.
  return ReadSecret(secret);
}

// HMAC-SHA-256 of the text keyed by the secret, as 64 lower-case hex digits; "" when any CNG step
// fails.
std::string Hmac(const std::string& key, const std::string& text) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return std::string();
  }
  std::string out;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0,
                                      reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                      static_cast<ULONG>(key.size()), 0))) {
    unsigned char digest[32];
    if (BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                      static_cast<ULONG>(text.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0))) {
      out = ToHex(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return out;
}

// What the seal of an instruction file covers: each sealed section's name and its lines, the
// seal's own line left out.
std::string InstructionText(const std::wstring& iniPath) {
  std::string text;
  for (const wchar_t* section : kSealedSections) {
    text += "[" + ToUtf8(section) + "]\n";
    for (const std::wstring& line : ProfileSectionLines(iniPath, section)) {
      // The key is the text before '=', with trailing blanks trimmed, so "Seal =x" in BasicInfo is
      // left out too; keys named Seal in the other sections stay covered.
      std::wstring key = line.substr(0, line.find(L'='));
      while (!key.empty() && (key.back() == L' ' || key.back() == L'\t')) key.pop_back();
      if (_wcsicmp(section, L"BasicInfo") == 0 && _wcsicmp(key.c_str(), kSealKey) == 0) continue;
      text += ToUtf8(line);
      text += '\n';
    }
  }
  return text;
}

}  // namespace

// A truncated read returns the buffer size minus 2, so the buffer doubles from 32K characters
// until the section fits or reaches 16M; lines are the NUL-separated strings up to the empty one
// that ends the list.
std::vector<std::wstring> ProfileSectionLines(const std::wstring& iniPath, const wchar_t* section) {
  std::vector<wchar_t> buffer(32 * 1024);
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), iniPath.c_str());
    if (n + 2 < buffer.size() || buffer.size() >= (16u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  std::vector<std::wstring> lines;
  for (const wchar_t* line = buffer.data(); line < buffer.data() + n && *line; line += wcslen(line) + 1) {
    lines.emplace_back(line);
  }
  return lines;
}

// "" when the roaming application data folder cannot be found, which makes every seal operation
// fail.
std::wstring InstallSecretPath() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return std::wstring();
  return std::wstring(folder) + L"\\Qorvinia\\Config\\UpdateSeal.key";
}

// Only sealing passes create; checks never make a secret, so with no key file nothing matches.
std::string SealOf(const std::string& text, bool create) {
  std::string secret;
  if (!ReadSecret(&secret) && !(create && CreateSecret(&secret))) return std::string();
  return Hmac(secret, text);
}

// Upper-case hex in the stored seal is folded to match the lower-case HMAC, and every byte's
// difference is ORed in without stopping early; a length mismatch fails at once.
bool SealMatches(const std::string& text, const std::string& seal) {
  const std::string expected = SealOf(text, false);
  if (expected.empty() || expected.size() != seal.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < seal.size(); ++i) {
    char c = seal[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    difference |= static_cast<unsigned char>(c ^ expected[i]);
  }
  return difference == 0;
}

bool SealInstructionFile(const std::wstring& iniPath) {
  // The old seal goes first, so that the text sealed is what a reader sees.
  WritePrivateProfileStringW(L"BasicInfo", kSealKey, nullptr, iniPath.c_str());
  const std::string seal = SealOf(InstructionText(iniPath), true);
  if (seal.empty()) return false;
  const std::wstring wide(seal.begin(), seal.end());
  // The seal is pure hex, so widening each char cannot change it.
  const bool written = WritePrivateProfileStringW(L"BasicInfo", kSealKey, wide.c_str(), iniPath.c_str()) != FALSE;
  // All-null arguments flush the profile cache so the file on disk holds the new seal.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, iniPath.c_str());
  return written;
}

bool InstructionFileSealed(const std::wstring& iniPath) {
  wchar_t seal[128] = {};
  // A real seal is 64 characters; a value of 127 means it was truncated to the buffer and is
  // refused, as is any non-ASCII character.
  const DWORD n = GetPrivateProfileStringW(L"BasicInfo", kSealKey, L"", seal, 128, iniPath.c_str());
  if (n == 0 || n >= 127) return false;
  std::string narrow;
  for (DWORD i = 0; i < n; ++i) {
    if (seal[i] > 0x7F) return false;
    narrow += static_cast<char>(seal[i]);
  }
  return SealMatches(InstructionText(iniPath), narrow);
}

}  // namespace qorvin::trust
