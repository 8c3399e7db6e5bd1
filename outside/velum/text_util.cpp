// Text helpers of the UI engine; see text_util.h.
#include "text_util.h"

#include <cwchar>

#include "variant_holders.h"

namespace qorvin::velum {

std::wstring Utf8ToWide(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), length);
  return text;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::wstring DecodeSkinText(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                     (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    return text;
  }
  std::string body = bytes;
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  if (body.empty()) return {};
  const int size = static_cast<int>(body.size());
  UINT codePage = CP_UTF8;
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, body.data(), size, nullptr, 0);
  if (length <= 0) {
    codePage = CP_ACP;
    length = MultiByteToWideChar(CP_ACP, 0, body.data(), size, nullptr, 0);
    if (length <= 0) return {};
  }
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, body.data(), size, text.data(), length);
  return text;
}

std::wstring VariantText(const VARIANT& value) {
  switch (V_VT(&value)) {
    case VT_EMPTY:
      return L"undefined";
    case VT_NULL:
      return L"null";
    case VT_BSTR:
      return V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : std::wstring();
    case VT_BOOL:
      return V_BOOL(&value) ? L"true" : L"false";
    case VT_ERROR:
      return L"[error " + HexCode(V_ERROR(&value)) + L"]";
    default:
      break;
  }
  unique_variant text;
  if (SUCCEEDED(VariantChangeType(text.get(), const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR)) &&
      text.vt() == VT_BSTR) {
    BSTR b = V_BSTR(text.get());
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  }
  return L"[object]";
}

namespace {

void WriteLineTo(DWORD which, const std::wstring& line) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  const std::string bytes = WideToUtf8(line) + "\n";
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

}  // namespace

void WriteStdOut(const std::wstring& line) { WriteLineTo(STD_OUTPUT_HANDLE, line); }
void WriteStdErr(const std::wstring& line) { WriteLineTo(STD_ERROR_HANDLE, line); }

std::wstring HexCode(HRESULT hr) {
  wchar_t buffer[16];
  swprintf(buffer, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return buffer;
}

}  // namespace qorvin::velum
