// Wide and narrow text conversions (see text_convert.h).
#include "text_convert.h"

#include <windows.h>

#include <climits>

namespace qorvin {

// Works in two passes: the first call, with a null buffer, asks for the output length in UTF-16
// units, and the second fills a string of exactly that length. A second call that converts a
// different count gives "". With kStrict, MB_ERR_INVALID_CHARS makes the system fail on any
// invalid byte, so n is 0 and the result is "".
std::wstring FromCodePage(unsigned codePage, std::string_view bytes, Decoding decoding) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  const DWORD flags = decoding == Decoding::kStrict ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, flags, bytes.data(), length, &wide[0], n) != n) return std::wstring();
  return wide;
}

// Uses the same two passes as FromCodePage but always with flags 0, so characters the code page
// lacks become its default character instead of failing the call.
std::string ToCodePage(unsigned codePage, std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(codePage, 0, text.data(), length, &narrow[0], n, nullptr, nullptr) != n) {
    return std::string();
  }
  return narrow;
}

std::wstring FromUtf8(std::string_view bytes, Decoding decoding) { return FromCodePage(CP_UTF8, bytes, decoding); }
std::string ToUtf8(std::wstring_view text) { return ToCodePage(CP_UTF8, text); }

std::wstring FromAnsi(std::string_view bytes) { return FromCodePage(CP_THREAD_ACP, bytes); }
std::string ToAnsi(std::wstring_view text) { return ToCodePage(CP_THREAD_ACP, text); }

std::wstring WidenAscii(std::string_view ascii) {
  std::wstring wide;
  wide.reserve(ascii.size());
  // The cast through unsigned char keeps bytes 0x80 to 0xFF from sign-extending: a char holding -1
  // becomes L'\xFF', not 0xFFFF.
  for (const char c : ascii) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

std::string NarrowAscii(std::wstring_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

}  // namespace qorvin
