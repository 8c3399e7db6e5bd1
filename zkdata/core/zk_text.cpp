// UTF-8 and UTF-16 conversion shared by every platform, and the key conversions on top of the
// platform's code page converter.
#include "zk_text.h"

#include <cstdint>

namespace zk::encoding {

namespace {

// Writes 1 to 4 bytes by range. U+20AC becomes E2 82 AC. Callers pass only values up to 0x10FFFF.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string utf16_to_utf8(wide_view text) {
  std::string out;
  // The input size is a lower bound for the output, since each UTF-16 unit yields at least one
  // byte.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    // A high surrogate followed by a low one combines into one code point. D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A low surrogate on its own, or a high one not followed by a low one, becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    put_utf8(out, c);
  }
  return out;
}

wide_string utf8_to_utf16(std::string_view bytes) {
  wide_string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<wide_char>(b));
      ++i;
      continue;
    }
    // Length, smallest code point and the allowed range of the second byte (which rules out
    // overlong forms, surrogates and values above U+10FFFF).
    size_t len = 0;
    uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 would only begin overlong forms, so they are excluded. F5..FF and stray
    // continuation bytes keep len 0 and become one U+FFFD for one byte.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
      // E0 needs A0 or more next, which rules out overlong forms. ED allows at most 9F, which
      // rules out D800..DFFF. F0 and F4 bound the 4-byte range to 0x10000..0x10FFFF in the same
      // way.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t used = 1;
    bool ok = len != 0;
    for (size_t k = 1; ok && k < len; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const unsigned char c = p[i + k];
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      used = k + 1;
    }
    if (!ok) {
      // One replacement for the longest valid prefix of a sequence.
      out.push_back(static_cast<wide_char>(kReplacement));
      // used counts the lead byte and the continuation bytes that were valid. E2 82 41 gives one
      // U+FFFD for E2 82, and then 'A' is decoded on its own.
      i += used;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wide_char>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wide_char>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wide_char>(cp));
    }
    i += len;
  }
  return out;
}

std::string key_from_wide(wide_view key) {
  std::string out;
  // The converter's result is ignored here, so a key that fails to convert comes back empty.
  platform_code_pages().narrow(kCodePageGbk, key, &out);
  return out;
}

wide_string key_to_wide(std::string_view key) {
  wide_string out;
  platform_code_pages().widen(kCodePageGbk, key, &out);
  return out;
}

}  // namespace zk::encoding
