// Path rules for outside data and the confined folder delete; see confined_path.h.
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

bool IsDrivePrefix(const std::wstring& path) {
  return path.size() >= 3 && std::iswalpha(path[0]) && path[0] < 0x80 && path[1] == L':' &&
         IsSeparator(path[2]);
}

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Deletes what `folder` holds and then the folder; never enters a link.
bool DeleteTree(const std::wstring& folder) {
  bool ok = true;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      }
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A junction or folder link goes as the link itself.
        ok = (IsReparsePoint(attributes) ? RemoveDirectoryW(full.c_str()) != FALSE : DeleteTree(full)) && ok;
      } else {
        ok = DeleteFileW(full.c_str()) != FALSE && ok;
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  return RemoveDirectoryW(folder.c_str()) != FALSE && ok;
}

}  // namespace

bool IsConfinedRelativePath(const std::wstring& name) {
  if (name.empty() || name.size() > 4096 || IsSeparator(name.front())) return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::wstring part = name.substr(start, end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    if (part.back() == L'.' || part.back() == L' ') return false;
    for (wchar_t ch : part) {
      if (ch < 0x20 || std::wcschr(L"<>:\"|?*", ch) != nullptr) return false;
    }
    if (IsDeviceName(part)) return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

bool IsPlainFullPath(const std::wstring& path) {
  if (!IsDrivePrefix(path)) return false;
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

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return IsPlainFullPath(a) && IsPlainFullPath(b) &&
         Lower(NormalizeSeparators(a)) == Lower(NormalizeSeparators(b));
}

bool IsPathInside(const std::wstring& path, const std::wstring& folder) {
  if (!IsPlainFullPath(path) || !IsPlainFullPath(folder)) return false;
  const std::wstring inner = Lower(NormalizeSeparators(path));
  const std::wstring outer = Lower(NormalizeSeparators(folder)) + L"\\";
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

bool DeleteFolderInside(const std::wstring& folder, const std::wstring& parent) {
  if (!IsPathInside(folder, parent)) return false;
  const std::wstring target = NormalizeSeparators(folder);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || IsReparsePoint(attributes)) return false;
  // No folder on the way down from `parent` may be a link either, or the delete would happen
  // somewhere else than the path says.
  const std::wstring base = NormalizeSeparators(parent);
  for (size_t at = target.find(L'\\', base.size() + 1); at != std::wstring::npos;
       at = target.find(L'\\', at + 1)) {
    const DWORD step = GetFileAttributesW(target.substr(0, at).c_str());
    if (step == INVALID_FILE_ATTRIBUTES || IsReparsePoint(step)) return false;
  }
  return DeleteTree(target);
}

}  // namespace qorvin
