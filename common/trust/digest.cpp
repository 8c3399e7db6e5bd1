// CNG digests; see digest.h.
#include "digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace qorvin::trust {

Hasher::Hasher(DigestKind kind) noexcept {
  const wchar_t* name = kind == DigestKind::kSha1 ? BCRYPT_SHA1_ALGORITHM
                        : kind == DigestKind::kMd5 ? BCRYPT_MD5_ALGORITHM
                                                   : BCRYPT_SHA256_ALGORITHM;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0))) return;
  algorithm_ = algorithm;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) hash_ = hash;
}

Hasher::~Hasher() {
  if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  if (algorithm_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

bool Hasher::Add(const void* data, size_t size) noexcept {
  if (!hash_ || failed_) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(bytes), chunk, 0))) {
      failed_ = true;
      return false;
    }
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

std::string Hasher::Finish() noexcept {
  if (!hash_ || failed_) return std::string();
  ULONG length = 0, got = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), BCRYPT_HASH_LENGTH,
                                        reinterpret_cast<PUCHAR>(&length), sizeof(length), &got, 0)) ||
      length == 0 || length > 64) {
    return std::string();
  }
  unsigned char digest[64];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, length, 0))) return std::string();
  failed_ = true;  // spent
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string DigestOf(DigestKind kind, const void* data, size_t size) {
  Hasher hasher(kind);
  return hasher.Add(data, size) ? hasher.Finish() : std::string();
}

std::string FileDigest(DigestKind kind, const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  Hasher hasher(kind);
  std::string buffer(1u << 20, '\0');
  bool ok = hasher.ok();
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) ok = false;
    if (!ok || read == 0) break;
    ok = hasher.Add(buffer.data(), read);
  }
  CloseHandle(file);
  return ok ? hasher.Finish() : std::string();
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::wstring ToHexW(const std::string& bytes) {
  const std::string hex = ToHex(bytes);
  return std::wstring(hex.begin(), hex.end());
}

bool FromHex(const std::string& hex, std::string* bytes) {
  size_t begin = 0, end = hex.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(hex[begin])) ++begin;
  while (end > begin && blank(hex[end - 1])) --end;
  if ((end - begin) % 2) return false;
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  bytes->clear();
  for (size_t i = begin; i < end; i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace qorvin::trust
