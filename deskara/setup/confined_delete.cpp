// Confined deletion of a game's folders (confined_delete.h).
#include "confined_delete.h"

#include <windows.h>

#include <vector>

namespace qorvin::deskara {
namespace {

// GetFullPathNameW returns the needed size, terminator included, when the buffer is too small, and
// the length without it on success; the loop grows the buffer until the result fits. Example:
// "D:\Store\Games\..\x/" becomes "D:\Store\x". Slashes are made backslashes so that the prefix
// test in IsStrictlyInside can look for a backslash separator.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0) return std::wstring();
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  return full;
}

bool IsDriveRoot(const std::wstring& full) {
  if (full.size() <= 3) return true;  // "C:\" and shorter
  if (full.compare(0, 2, L"\\\\") == 0) {
    // "\\server\share" and "\\?\C:\" forms: a root unless something follows the share.
    size_t slashes = 0;
    // Counting backslashes: "\\server\share" has three and is a root; "\\server\share\dir" has
    // four and is not.
    for (wchar_t c : full) slashes += c == L'\\';
    return slashes < 4;
  }
  return false;
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool DeleteFileForced(const std::wstring& path) {
  // Only ACCESS_DENIED, typical of a read-only file, leads to clearing the attributes and a second
  // try.
  if (DeleteFileW(path.c_str())) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) != 0;
}

// Up to 10 tries, 20 ms apart. A folder that is already gone counts as removed.
bool RemoveFolderRetrying(const std::wstring& path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (RemoveDirectoryW(path.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (error == ERROR_ACCESS_DENIED) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    Sleep(20);
  }
  return false;
}

bool Walk(const std::wstring& folder, const std::function<bool(const std::wstring&)>& keep, bool removeFolders) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  // Entries are collected and the find handle is closed before anything is deleted, so deletions
  // do not run during the enumeration of this folder.
  std::vector<WIN32_FIND_DATAW> entries;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    entries.push_back(data);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const WIN32_FIND_DATAW& entry : entries) {
    const std::wstring path = folder + L"\\" + entry.cFileName;
    if (IsLink(entry.dwFileAttributes)) {
      // A junction or link: remove the link itself, never what it points to.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Whatever happens in a sub-folder, the walk goes on. `keep` applies only to file names; a
      // folder still holding a kept file fails RemoveFolderRetrying and stays.
      Walk(path, keep, removeFolders);
      if (removeFolders) RemoveFolderRetrying(path);
    } else if (!keep || !keep(entry.cFileName)) {
      DeleteFileForced(path);
    }
  }
  // True once the folder could be listed, even when some deletes failed.
  return true;
}

}  // namespace

bool IsStrictlyInside(const std::wstring& path, const std::wstring& boundary) {
  const std::wstring full = FullPath(path);
  const std::wstring root = FullPath(boundary);
  if (full.empty() || root.empty() || IsDriveRoot(full) || IsDriveRoot(root)) return false;
  // Example with boundary "D:\Store": "D:\Store\Games" passes; "D:\Store" itself fails the length
  // test; "D:\Storeroom" fails the separator test at index 8. The prefix comparison ignores case.
  if (full.size() <= root.size() + 1) return false;
  if (CompareStringOrdinal(full.c_str(), static_cast<int>(root.size()), root.c_str(), static_cast<int>(root.size()), TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  return full[root.size()] == L'\\';
}

bool DeleteFolderContents(const std::wstring& folder, const std::wstring& boundary,
                          const std::function<bool(const std::wstring&)>& keep, bool removeFolders) {
  if (!IsStrictlyInside(folder, boundary)) return false;
  const std::wstring full = FullPath(folder);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // The link test comes before the walk, so a folder that is itself a junction is never entered.
  if (IsLink(attributes)) {
    // The folder itself is a link out of the boundary: only the link goes.
    return removeFolders && RemoveDirectoryW(full.c_str());
  }
  const bool walked = Walk(full, keep, removeFolders);
  if (walked && removeFolders) RemoveFolderRetrying(full);
  return walked;
}

bool DeleteFolderTree(const std::wstring& folder, const std::wstring& boundary) {
  return DeleteFolderContents(folder, boundary, nullptr, true);
}

}  // namespace qorvin::deskara
