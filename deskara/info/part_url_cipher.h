// The cipher of the part URLs in the game information documents ("fileUrl"): a six-character
// marker, then standard Base64 of the URL's UTF-8 bytes (NUL-padded to whole 8-byte blocks)
// enciphered with TEA, 32 rounds, each 8-byte block on its own as two little-endian 32-bit
// words. The 128-bit key is made of the game ID's bytes (at most 16) followed by the install's
// 16-character key text, cut to 16 bytes. The content server's catalogue tool enciphers with
// the same code, so both sides always agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qorvin::deskara {

using TeaKey = std::array<uint32_t, 4>;

// One block, in place.
void TeaEncipherBlock(uint32_t block[2], const TeaKey& key) noexcept;
void TeaDecipherBlock(uint32_t block[2], const TeaKey& key) noexcept;

// The key of a game: `gameId` (narrow, ANSI) then `keyText`, the first 16 bytes of both, read
// as four little-endian words; missing bytes are zero.
TeaKey PartUrlKey(const std::string& gameId, const std::string& keyText);

// Standard Base64 decoding that skips every character outside the alphabet (padding included)
// and stops after `maxBytes` decoded bytes.
std::string Base64DecodeLenient(const std::string& text, size_t maxBytes);
std::string Base64Encode(const std::string& bytes);

// The URL (UTF-8) of an enciphered "fileUrl". Empty when the text is shorter than the marker,
// when the decoded length is not a whole number of blocks, or when nothing is left before the
// first NUL.
std::string DecipherPartUrl(const std::string& fileUrl, const std::string& gameId, const std::string& keyText);

// The inverse, for the catalogue tool and the tests: marker + Base64 of the enciphered URL.
std::string EncipherPartUrl(const std::string& urlUtf8, const std::string& gameId, const std::string& keyText);

// The marker the encipherer writes; the decipherer drops any six characters.
constexpr const char kPartUrlMarker[] = "QVPURL";

}  // namespace qorvin::deskara
