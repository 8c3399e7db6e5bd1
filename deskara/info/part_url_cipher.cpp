// TEA over independent 8-byte blocks and the lenient Base64 of the part URL cipher.
#include "part_url_cipher.h"

#include <cstring>

namespace qorvin::deskara {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
// The marker's length: DecipherPartUrl drops this many leading characters without checking them,
// and EncipherPartUrl writes the first six characters of kPartUrlMarker.
constexpr size_t kMarkerLength = 6;
// Decoding stops at 1023 bytes, which is not a whole number of blocks (127 blocks plus 7 bytes),
// so text that reaches the cap fails the block check and deciphers to empty.
constexpr size_t kMaxDecodedBytes = 1023;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the 6-bit value of an alphabet character and -1 for anything else, so the lenient
// decoder skips '=', whitespace and any other character.
int Base64Value(unsigned char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

uint32_t ReadLe(const unsigned char* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe(unsigned char* p, uint32_t v) noexcept {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Works on each whole 8-byte block in place as two little-endian words; a tail shorter than 8
// bytes is left as it is.
template <class BlockFn>
void ForEachBlock(std::string* bytes, const TeaKey& key, BlockFn fn) {
  for (size_t at = 0; at + 8 <= bytes->size(); at += 8) {
    auto* p = reinterpret_cast<unsigned char*>(&(*bytes)[at]);
    uint32_t block[2] = {ReadLe(p), ReadLe(p + 4)};
    fn(block, key);
    WriteLe(p, block[0]);
    WriteLe(p + 4, block[1]);
  }
}

}  // namespace

void TeaEncipherBlock(uint32_t block[2], const TeaKey& key) noexcept {
  uint32_t v0 = block[0], v1 = block[1], sum = 0;
  for (int round = 0; round < 32; ++round) {
    sum += kDelta;
    v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
    v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
  }
  block[0] = v0;
  block[1] = v1;
}

void TeaDecipherBlock(uint32_t block[2], const TeaKey& key) noexcept {
  // Starts from the sum reached after 32 encipher rounds (wrapping modulo 2^32) and undoes the
  // rounds in reverse order, v1 before v0 in each round.
  uint32_t v0 = block[0], v1 = block[1], sum = kDelta * 32u;
  for (int round = 0; round < 32; ++round) {
    v1 -= ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    v0 -= ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
    sum -= kDelta;
  }
  block[0] = v0;
  block[1] = v1;
}

TeaKey PartUrlKey(const std::string& gameId, const std::string& keyText) {
  // Example: game ID "123" with a 16-character key text gives "123" plus the first 13 key
  // characters. A game ID of 16 or more bytes alone fills the key. Short material is zero-padded.
  std::string material = gameId.substr(0, 16) + keyText;
  material.resize(16, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(material.data());
  return {ReadLe(p), ReadLe(p + 4), ReadLe(p + 8), ReadLe(p + 12)};
}

std::string Base64DecodeLenient(const std::string& text, size_t maxBytes) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    const int v = Base64Value(c);
    if (v < 0) continue;
    // Pending bits collect at the low end. Each byte is taken from the top 8 of the `count`
    // pending bits, so four characters yield three bytes. Fewer than 8 bits left at the end are
    // dropped.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The byte limit is checked only when a byte is ready, so the characters after it are never
      // read.
      if (out.size() >= maxBytes) break;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become 24 bits, emitted as four 6-bit alphabet indices from the high end.
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and "==". Two leftover bytes give three characters and
  // "=".
  if (rest > 0) {
    uint32_t v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string DecipherPartUrl(const std::string& fileUrl, const std::string& gameId, const std::string& keyText) {
  if (fileUrl.size() <= kMarkerLength) return std::string();
  std::string bytes = Base64DecodeLenient(fileUrl.substr(kMarkerLength), kMaxDecodedBytes);
  if (bytes.empty() || bytes.size() % 8 != 0) return std::string();
  ForEachBlock(&bytes, PartUrlKey(gameId, keyText), TeaDecipherBlock);
  // Cutting at the first NUL removes the block padding. A first byte of NUL leaves an empty
  // result.
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

std::string EncipherPartUrl(const std::string& urlUtf8, const std::string& gameId, const std::string& keyText) {
  std::string bytes = urlUtf8;
  // Always adds 1 to 8 NULs: a 5-byte URL becomes 8 bytes, and an 8-byte URL becomes 16.
  bytes.resize((bytes.size() / 8 + 1) * 8, '\0');  // at least one NUL ends the text
  ForEachBlock(&bytes, PartUrlKey(gameId, keyText), TeaEncipherBlock);
  return std::string(kPartUrlMarker, kMarkerLength) + Base64Encode(bytes);
}

}  // namespace qorvin::deskara
