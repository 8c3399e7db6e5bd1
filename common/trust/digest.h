// Digests through the platform's CNG provider: a streaming hasher for SHA-1, SHA-256 and MD5, and
// hex helpers. One place for the trust layer's hashing, so no module opens providers of its own.
// SHA-256, which every signature and update check reads whole files through, runs on the
// processor's SHA instructions where it has them (sha256_ni.cpp), else through CNG too.
#pragma once

#include <cstddef>
#include <string>

namespace qorvin::trust {

enum class DigestKind { kSha1, kSha256, kMd5 };

class Hasher {
 public:
  explicit Hasher(DigestKind kind) noexcept;
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  bool ok() const noexcept { return hash_ != nullptr || sha256_ != nullptr; }
  bool Add(const void* data, size_t size) noexcept;
  // The digest's bytes; "" when any step failed. The hasher is spent afterwards.
  std::string Finish() noexcept;

 private:
  struct Sha256Blocks;  // the SHA-instruction path's state
  void* algorithm_ = nullptr;
  void* hash_ = nullptr;
  Sha256Blocks* sha256_ = nullptr;
  bool failed_ = false;
};

// Whether SHA-256 runs on the processor's SHA instructions here (for tests and benchmarks).
bool Sha256InstructionsUsed() noexcept;

// The digest of `data`; "" on failure.
std::string DigestOf(DigestKind kind, const void* data, size_t size);

// The digest of a whole file, read in large blocks; "" when it cannot be read.
std::string FileDigest(DigestKind kind, const std::wstring& path);

std::string ToHex(const std::string& bytes);                   // lower case
std::wstring ToHexW(const std::string& bytes);
// The bytes that hex digits (any case) spell, white space around them ignored; false for any
// other text.
bool FromHex(const std::string& hex, std::string* bytes);

}  // namespace qorvin::trust
