// CNG digests; see digest.h.
#include "digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <new>

#include "sha256_ni.h"
#include "unique_handle.h"

namespace qorvin::trust {

// SHA-256 on the processor's instructions: the running state, the bytes of a block not yet
// complete, and the length so far.
struct Hasher::Sha256Blocks {
  // The state starts at SHA-256's initial hash values and is updated in place by each compressed
  // block; pending holds at most 63 bytes between calls, and total counts every byte added so
  // Finish can write the message length into the padding.
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char pending[64];
  size_t pendingBytes = 0;
  uint64_t total = 0;

  // Tops up a partial block first and returns if it is still short, then compresses whole blocks
  // straight from the caller's buffer and keeps only the remainder; e.g. with 10 pending and 100
  // added, 54 complete one block and the last 46 become pending.
  void Add(const unsigned char* bytes, size_t size) noexcept {
    total += size;
    if (pendingBytes > 0) {
      const size_t take = size < 64 - pendingBytes ? size : 64 - pendingBytes;
      std::memcpy(pending + pendingBytes, bytes, take);
      pendingBytes += take;
      bytes += take;
      size -= take;
      if (pendingBytes < 64) return;
      Sha256NiBlocks(state, pending, 1);
      pendingBytes = 0;
    }
    if (size >= 64) {
      Sha256NiBlocks(state, bytes, size / 64);
      bytes += size - size % 64;
      size %= 64;
    }
    std::memcpy(pending, bytes, size);
    pendingBytes = size;
  }

  // Pads as SHA-256 requires: 0x80 after the data, zeros, then the bit length big-endian in the
  // last 8 bytes; 55 pending bytes plus 9 fit one 64-byte block, while 56 need two, so length
  // becomes 128.
  std::string Finish() noexcept {
    const uint64_t bits = total * 8;
    unsigned char tail[128] = {};
    std::memcpy(tail, pending, pendingBytes);
    tail[pendingBytes] = 0x80;
    const size_t length = pendingBytes + 9 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[length - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    Sha256NiBlocks(state, tail, length / 64);
    std::string digest(32, '\0');
    // Each state word is written most significant byte first, giving the 32 digest bytes in
    // standard order.
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<char>(state[i] >> (24 - 8 * j));
    }
    return digest;
  }
};

bool Sha256InstructionsUsed() noexcept { return Sha256NiAvailable(); }

// The instruction path is taken only for SHA-256 on a processor that has it and when allocation
// succeeds; otherwise CNG is opened, and if either open step fails ok() stays false and every
// later call fails.
Hasher::Hasher(DigestKind kind) noexcept {
  if (kind == DigestKind::kSha256 && Sha256NiAvailable()) {
    sha256_ = new (std::nothrow) Sha256Blocks;
    if (sha256_) return;
  }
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
  delete sha256_;
  if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  if (algorithm_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

bool Hasher::Add(const void* data, size_t size) noexcept {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // The instruction path cannot fail; once Finish marks it spent, control falls to the CNG check,
  // which returns false because hash_ was never created on this path.
  if (sha256_ && !failed_) {
    sha256_->Add(bytes, size);
    return true;
  }
  if (!hash_ || failed_) return false;
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so a larger buffer is fed in pieces of at most 1 GiB
    // instead of being truncated.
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

// The provider reports its digest length (20 for SHA-1, 32 for SHA-256, 16 for MD5); anything zero
// or over the 64-byte buffer gives "".
std::string Hasher::Finish() noexcept {
  if (sha256_ && !failed_) {
    failed_ = true;  // spent
    return sha256_->Finish();
  }
  if (!hash_ || failed_) return std::string();
  ULONG length = 0, got = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), BCRYPT_HASH_LENGTH,
                                        reinterpret_cast<PUCHAR>(&length), sizeof(length), &got, 0)) ||
      length == 0 || length > 64) {
    return std::string();
  }
  unsigned char digest[64];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, length, 0))) return std::string();
  // Marking the hasher spent makes any later Add return false and Finish return "".
  failed_ = true;  // spent
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string DigestOf(DigestKind kind, const void* data, size_t size) {
  Hasher hasher(kind);
  return hasher.Add(data, size) ? hasher.Finish() : std::string();
}

// Reads 1 MiB at a time until ReadFile returns zero bytes; a failed read or failed Add makes the
// result "", and an unopenable file gives "" before any hashing.
std::string FileDigest(DigestKind kind, const std::wstring& path) {
  const unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::string();
  Hasher hasher(kind);
  std::string buffer(1u << 20, '\0');
  bool ok = hasher.ok();
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) ok = false;
    if (!ok || read == 0) break;
    ok = hasher.Add(buffer.data(), read);
  }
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

// Blanks are trimmed only at the ends; an odd digit count or any non-hex character inside returns
// false, e.g. " 0aFf\n" gives the bytes 0x0a 0xff.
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
