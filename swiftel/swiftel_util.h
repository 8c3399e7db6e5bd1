// Small file and text helpers that the flash hall component's source files share: whether a
// file exists, a profile value as text, the folder part of a path and text conversions between
// the wide form and the thread's ANSI code page that download requests use.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin::flash {

inline bool FileExists(const std::wstring& path) noexcept {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

inline std::wstring ProfileString(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                                  const wchar_t* fallback) {
  std::wstring value(1024, L'\0');
  const DWORD n = GetPrivateProfileStringW(section, key, fallback, &value[0], static_cast<DWORD>(value.size()),
                                           file.c_str());
  value.resize(n);
  return value;
}

inline std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

inline std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

inline std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

}  // namespace qorvin::flash
