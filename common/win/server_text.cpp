// Text from the maker's servers; see server_text.h.
#include "server_text.h"

#include <windows.h>

#include <climits>

namespace qorvin {
namespace {

constexpr UINT kServerCodePage = 936;  // GBK

std::wstring Widen(const std::string& bytes, UINT codePage, DWORD flags) {
  // Empty or oversized input gives "", which IsUtf8Text treats as a failed decode unless the input
  // itself was empty.
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
}

}  // namespace

bool IsUtf8Text(const std::string& bytes) {
  return bytes.empty() || !Widen(bytes, CP_UTF8, MB_ERR_INVALID_CHARS).empty();
}

std::wstring WidenServerText(const std::string& bytes) {
  // Bytes that fail strict UTF-8 decoding are read as code page 936; plain ASCII passes the UTF-8
  // test and is decoded as UTF-8.
  return IsUtf8Text(bytes) ? Widen(bytes, CP_UTF8, 0) : Widen(bytes, kServerCodePage, 0);
}

}  // namespace qorvin
