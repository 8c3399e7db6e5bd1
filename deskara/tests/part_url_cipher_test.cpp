// The part URL cipher against values computed independently here: the published all-zero TEA
// vector, and fileUrl texts built with a separate TEA encoder and the platform's Base64.
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "part_url_cipher.h"

using namespace qorvin::deskara;

namespace {

// The reference encoder as Wheeler and Needham published it.
void ReferenceTeaEncode(uint32_t* v, const uint32_t* k) {
  uint32_t y = v[0], z = v[1], sum = 0, delta = 0x9E3779B9, n = 32;
  while (n-- > 0) {
    sum += delta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  v[0] = y;
  v[1] = z;
}

std::string PlatformBase64(const std::string& bytes) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags, &text[0], &size);
  text.resize(size);
  return text;
}

// A fileUrl for `url` built without the code under test: key bytes laid out by hand.
std::string ReferenceFileUrl(const std::string& url, const std::string& gameId, const std::string& keyText,
                             size_t padTo = 8) {
  unsigned char keyBytes[16] = {};
  std::string material = gameId.substr(0, 16) + keyText;
  std::memcpy(keyBytes, material.data(), material.size() < 16 ? material.size() : 16);
  uint32_t key[4];
  for (int i = 0; i < 4; ++i) {
    key[i] = keyBytes[i * 4] | (keyBytes[i * 4 + 1] << 8) | (keyBytes[i * 4 + 2] << 16) |
             (static_cast<uint32_t>(keyBytes[i * 4 + 3]) << 24);
  }
  std::string plain = url;
  plain.resize((plain.size() / padTo + 1) * padTo, '\0');
  for (size_t at = 0; at + 8 <= plain.size(); at += 8) {
    uint32_t v[2];
    std::memcpy(v, &plain[at], 8);
    ReferenceTeaEncode(v, key);
    std::memcpy(&plain[at], v, 8);
  }
  return "ABCDEF" + PlatformBase64(plain);
}

const char kKey[] = "k3Qv9PzL7mW2xR8t";

}  // namespace

TEST(PartUrlCipher, MatchesThePublishedAllZeroTeaVector) {
  uint32_t block[2] = {0, 0};
  TeaEncipherBlock(block, TeaKey{0, 0, 0, 0});
  EXPECT_EQ(block[0], 0x41EA3A0Au);
  EXPECT_EQ(block[1], 0x94BAA940u);
  TeaDecipherBlock(block, TeaKey{0, 0, 0, 0});
  EXPECT_EQ(block[0], 0u);
  EXPECT_EQ(block[1], 0u);
}

TEST(PartUrlCipher, DeciphersUrlsEncipheredIndependently) {
  struct Case {
    const char* url;
    const char* gameId;
  } cases[] = {
      {"http://127.0.0.1:8780/pcgame/dl/1234_0.exe", "1234"},
      {"http://x/", "7"},                                            // exactly one block of text
      {"http://127.0.0.1/a", "12345678901234567890"},                // an ID longer than 16 bytes
      {"http://127.0.0.1/\xE6\xB8\xB8\xE6\x88\x8F.rar", "00123"},   // UTF-8 text, leading zeros
  };
  for (const Case& c : cases) {
    const std::string fileUrl = ReferenceFileUrl(c.url, c.gameId, kKey);
    EXPECT_EQ(DecipherPartUrl(fileUrl, c.gameId, kKey), c.url) << c.url;
    EXPECT_EQ(DecipherPartUrl(EncipherPartUrl(c.url, c.gameId, kKey), c.gameId, kKey), c.url) << c.url;
  }
}

TEST(PartUrlCipher, TheKeyDependsOnTheGameIdAndTheKeyText) {
  const std::string fileUrl = ReferenceFileUrl("http://127.0.0.1/game.exe", "1234", kKey);
  EXPECT_NE(DecipherPartUrl(fileUrl, "1235", kKey), "http://127.0.0.1/game.exe");
  EXPECT_NE(DecipherPartUrl(fileUrl, "1234", "another key text"), "http://127.0.0.1/game.exe");
  // Only the first 16 bytes of ID and key text count.
  const std::string longId = ReferenceFileUrl("http://h/", "1234567890123456", kKey);
  EXPECT_EQ(DecipherPartUrl(longId, "1234567890123456999", "whatever"), "http://h/");
}

TEST(PartUrlCipher, SkipsCharactersOutsideTheAlphabet) {
  std::string fileUrl = ReferenceFileUrl("http://127.0.0.1/game.exe", "42", kKey);
  fileUrl.insert(10, "\r\n");
  fileUrl.insert(20, " *");
  EXPECT_EQ(DecipherPartUrl(fileUrl, "42", kKey), "http://127.0.0.1/game.exe");
}

TEST(PartUrlCipher, TextsThatDoNotDecipherGiveAnEmptyUrl) {
  const std::string good = ReferenceFileUrl("http://127.0.0.1/game.exe", "42", kKey);
  const std::string cases[] = {
      "",
      "ABCDEF",                                          // the marker alone
      "ABCDEF" + PlatformBase64(std::string(12, 'x')),   // 12 bytes: not whole blocks
      good.substr(0, good.size() - 4),                   // cut short
      "ABCDEF" + PlatformBase64(std::string(2048, 'x')), // beyond 1023 bytes: cut to 1023
  };
  for (const std::string& text : cases) EXPECT_EQ(DecipherPartUrl(text, "42", kKey), "") << text.size();
}
