// Windows device names. A file name such as "CON", "com1.txt" or "NUL ." opens a device instead
// of a file in any folder, so a name taken from outside data (a zip entry, a name a download
// reports, a URL segment) must never be one. Portable: no platform header.
#pragma once

#include <string_view>

namespace qorvin {

template <class Char>
inline constexpr Char kDeviceNameCut[2] = {'.', ':'};

// Whether one path component names a device: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 or
// LPT0-LPT9 (also with the superscript digits 1, 2 and 3), in any case, whatever extension
// follows and with trailing dots and spaces, which Windows drops.
template <class Char>
bool IsDeviceName(std::basic_string_view<Char> component) noexcept {
  auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; };
  auto is = [&](std::basic_string_view<Char> s, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i)
      if (i >= s.size() || lower(s[i]) != static_cast<Char>(word[i])) return false;
    return i == s.size();
  };
  std::basic_string_view<Char> base = component;
  // Only what comes before the first dot counts ("con.txt", "nul.tar.gz"), and before a
  // stream name; trailing spaces of that part are dropped ("CON .txt").
  const size_t cut = base.find_first_of(std::basic_string_view<Char>(kDeviceNameCut<Char>, 2));
  if (cut != std::basic_string_view<Char>::npos) base = base.substr(0, cut);
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  if (base.size() == 3) return is(base, "con") || is(base, "prn") || is(base, "aux") || is(base, "nul");
  if (base.size() == 4) {
    const std::basic_string_view<Char> stem = base.substr(0, 3);
    const auto digit = static_cast<unsigned long>(base[3]);
    const bool numbered = (digit >= '0' && digit <= '9') || (sizeof(Char) > 1 && (digit == 0xB9 || digit == 0xB2 || digit == 0xB3));
    return numbered && (is(stem, "com") || is(stem, "lpt"));
  }
  return is(base, "conin$") || is(base, "conout$");
}

inline bool IsDeviceName(std::wstring_view component) noexcept { return IsDeviceName<wchar_t>(component); }
inline bool IsDeviceName(std::string_view component) noexcept { return IsDeviceName<char>(component); }

}  // namespace qorvin
