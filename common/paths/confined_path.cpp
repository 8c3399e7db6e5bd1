// The path rules; see confined_path.h.
#include "confined_path.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "device_names.h"

namespace qorvin {
namespace {

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

std::wstring Lower(std::wstring text) {
  for (wchar_t& ch : text) ch = static_cast<wchar_t>(std::towlower(ch));
  return text;
}

// Accepts only an ASCII letter, a colon and a separator, so "C:\x" passes while the drive-relative
// "C:x" and a share path "\\server\share" fail.
bool IsDrivePrefix(const std::wstring& path) {
  return path.size() >= 3 && std::iswalpha(path[0]) && path[0] < 0x80 && path[1] == L':' &&
         IsSeparator(path[2]);
}

}  // namespace

// Checks each part between separators, so "a\b" passes, while "a\..\b" fails at "..", and "a\\b"
// and "a\" fail on an empty part.
bool IsConfinedRelativePath(const std::wstring& name) {
  if (name.empty() || name.size() > 4096 || IsSeparator(name.front())) return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::wstring part = name.substr(start, end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    // Windows drops a trailing dot or space from a name, so "a." and "a" would open the same
    // entry.
    if (part.back() == L'.' || part.back() == L' ') return false;
    for (wchar_t ch : part) {
      if (ch < 0x20 || std::wcschr(L"<>:\"|?*", ch) != nullptr) return false;
    }
    if (IsDeviceName(part)) return false;
    // Reaching the end of the name means every part has passed.
    if (end == name.size()) return true;
    start = end + 1;
  }
}

bool IsPlainFullPath(const std::wstring& path) {
  if (!IsDrivePrefix(path)) return false;
  // Trailing separators are trimmed first, so "C:\" and "C:\dir\" pass, and the rest must meet the
  // relative-path rules.
  std::wstring rest = path.substr(3);
  while (!rest.empty() && IsSeparator(rest.back())) rest.pop_back();
  return rest.empty() || IsConfinedRelativePath(rest);
}

std::wstring NormalizeSeparators(const std::wstring& path) {
  std::wstring text = path;
  for (wchar_t& ch : text) {
    if (ch == L'/') ch = L'\\';
  }
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

// Both sides must be plain full paths, so two share paths never count as the same, even when they
// are equal.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return IsPlainFullPath(a) && IsPlainFullPath(b) &&
         Lower(NormalizeSeparators(a)) == Lower(NormalizeSeparators(b));
}

bool IsPathInside(const std::wstring& path, const std::wstring& folder) {
  if (!IsPlainFullPath(path) || !IsPlainFullPath(folder)) return false;
  const std::wstring inner = Lower(NormalizeSeparators(path));
  // The added backslash keeps "c:\ab" from counting as inside "c:\a"; the strict size test means a
  // folder is never inside itself.
  const std::wstring outer = Lower(NormalizeSeparators(folder)) + L"\\";
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

bool IsPathSameOrInside(const std::wstring& path, const std::wstring& folder) {
  return SamePath(path, folder) || IsPathInside(path, folder);
}

std::wstring NormalizeFolder(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  std::wstring input = path;
  // "\\?\UNC\server\share" becomes "\\server\share" and "\\?\C:\x" becomes "C:\x", so paths in
  // this form compare like ordinary ones.
  if (input.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    input = L"\\\\" + input.substr(8);
  } else if (input.compare(0, 4, L"\\\\?\\") == 0) {
    input.erase(0, 4);
  }
  DWORD size = GetFullPathNameW(input.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(input.c_str(), size, &full[0], nullptr);
  // A size at or above the buffer means the result grew between the two calls, and that is taken
  // as failure.
  if (size == 0 || size >= full.size()) return std::wstring();
  full.resize(size);
  // Short names are expanded where the path exists; elsewhere the full form stays as it is.
  const DWORD longSize = GetLongPathNameW(full.c_str(), nullptr, 0);
  if (longSize > 0) {
    std::wstring longPath(longSize, L'\0');
    const DWORD got = GetLongPathNameW(full.c_str(), &longPath[0], longSize);
    if (got > 0 && got < longSize) {
      longPath.resize(got);
      full = longPath;
    }
  }
  for (wchar_t& ch : full) {
    if (ch == L'/') ch = L'\\';
  }
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

bool IsReparsePoint(const std::wstring& path) {
  return !path.empty() && IsReparsePoint(GetFileAttributesW(path.c_str()));
}

}  // namespace qorvin
