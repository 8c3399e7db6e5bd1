// General path and file helpers (see path_util.h).
#include "path_util.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "unique_handle.h"

namespace qorvin {
namespace {

// Asks the shell with CSIDL_FLAG_CREATE, so a missing folder is created first; a failed lookup
// gives an empty string, and trailing backslashes are cut.
std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                              buffer))) {
    return std::wstring();
  }
  std::wstring path(buffer);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

// Splits at the last '\' or '/': "C:\a.txt" gives "C:" with no separator, and "a.txt" gives an
// empty string.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A path that ends in a separator gives an empty component.
std::wstring LastComponent(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Works from the deepest missing folder upward. For "C:\a\b\" with only C: present, the trailing
// separator is cut, the recursive call makes "C:\a", and then "C:\a\b" is made.
bool EnsureFolderTree(const std::wstring& folder) {
  std::wstring path = folder;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.empty()) return false;
  if (FolderExists(path)) return true;
  if (path.size() == 2 && path[1] == L':') return false;  // a drive that is not there
  const std::wstring parent = FolderOf(path);
  if (!parent.empty() && !FolderExists(parent) && !EnsureFolderTree(parent)) return false;
  // ERROR_ALREADY_EXISTS counts as success, because another creator may make the folder between
  // the check and the create.
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  size_t offset = 0;
  while (offset < bytes.size()) {
    // Each call writes at most 16 MiB, which keeps the count within a DWORD. A write that reports
    // zero bytes ends the loop as a failure instead of repeating forever.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 1u << 24));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + offset, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    offset += written;
  }
  return true;
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW returns the length without the terminator, or a larger required size when the
  // buffer is too small. Only the first case is kept; otherwise the result stays empty and gets no
  // separator.
  std::wstring path = (n > 0 && n <= MAX_PATH) ? std::wstring(buffer, n) : std::wstring();
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path;
}

std::wstring LocalAppDataFolder() { return ShellFolder(CSIDL_LOCAL_APPDATA); }

}  // namespace qorvin
