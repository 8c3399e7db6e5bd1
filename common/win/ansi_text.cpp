// Wide and ANSI text conversions (see ansi_text.h).
#include "ansi_text.h"

#include <windows.h>

namespace qorvin {

// A first call with no output buffer returns the wide length needed; the second call fills a
// string of exactly that size, so no terminator is written or counted.
std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  // As in FromAnsi, the size is queried first; characters the code page lacks become its default
  // character instead of failing.
  const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(n, '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace qorvin
