// Text conversions of the value tree: UTF-16 <-> UTF-8 for texts (done here, identically on
// every platform) and other code pages (GBK for map keys) through a small converter interface
// that each platform implements: the system's own conversion on Windows, iconv elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace zk::encoding {

// One UTF-16 code unit: wchar_t on Windows (so BSTRs pass without copies), char16_t elsewhere.
#if defined(_WIN32)
using wide_char = wchar_t;
#else
using wide_char = char16_t;
#endif
using wide_string = std::basic_string<wide_char>;
using wide_view = std::basic_string_view<wide_char>;

constexpr unsigned kCodePageGbk = 936;

// UTF-16 to UTF-8 and back. Unpaired surrogates and malformed UTF-8 become U+FFFD. Throw
// std::bad_alloc.
std::string utf16_to_utf8(wide_view text);
wide_string utf8_to_utf16(std::string_view bytes);

// Conversion between UTF-16 and a Windows code page. Characters without a mapping become '?'.
// Both return false when the code page is not available or the conversion failed; out is then
// empty.
class code_page_converter {
 public:
  virtual ~code_page_converter() = default;
  virtual bool narrow(unsigned code_page, wide_view text, std::string* out) const = 0;
  virtual bool widen(unsigned code_page, std::string_view bytes, wide_string* out) const = 0;
};

// The platform's converter (a process-wide object that lives until process end).
const code_page_converter& platform_code_pages() noexcept;

// Map keys given as UTF-16 are stored as GBK bytes and handed back converted from GBK.
std::string key_from_wide(wide_view key);
wide_string key_to_wide(std::string_view key);

}  // namespace zk::encoding
