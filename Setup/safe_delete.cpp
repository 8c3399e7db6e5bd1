// The guarded removal of installed files (see safe_delete.h). Every path is normalised to its
// full long form before it is compared, so "C:\PROGRA~1", "c:\program files\" and a relative
// path all meet the same protection; and every folder is also checked by its final path, so a
// junction named as the folder cannot lead the walk into a protected one.
#include "safe_delete.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "unique_handle.h"

namespace qorvin::uninstall {
namespace {

// Deeper trees than this are not walked further; the system never creates them.
constexpr int kMaxDepth = 200;

bool IsRootForm(const std::wstring& n) {
  if (n.size() <= 3) return true;  // "C:\", "C:", "\" or less
  if (n.compare(0, 2, L"\\\\") == 0) {
    // "\\server\share" and "\\server" are roots; a share's subfolder has a third separator.
    size_t seps = 0;
    for (size_t i = 2; i < n.size(); ++i) {
      if (n[i] == L'\\') ++seps;
    }
    return seps < 2;
  }
  return false;
}

std::wstring StripLongPrefix(std::wstring path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// The path that `path` resolves to through any junctions and links, normalised; empty when it
// cannot be opened or the platform cannot tell.
std::wstring FinalPath(const std::wstring& path) {
  unique_file dir(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir) return std::wstring();
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(dir.get(), &buffer[0],
                                              static_cast<DWORD>(buffer.size()), 0);
    if (n == 0) return std::wstring();
    if (n < buffer.size()) {
      buffer.resize(n);
      return NormalizeFolder(StripLongPrefix(buffer));
    }
    buffer.resize(n + 1);
  }
  return std::wstring();
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool Exists(const std::wstring& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

// Removes a link itself, never what it points at.
void RemoveLink(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

struct Walk {
  std::wstring top;       // normalised folder being removed
  std::wstring topFinal;  // its final path (empty when unknown)
  std::wstring keep;      // normalised folder to keep, or empty
};

void DeleteBelow(const Walk& walk, const std::wstring& dir, int depth) {
  if (depth > kMaxDepth) return;
  // Collect first, then delete, so the listing is not changed under the enumeration.
  struct Entry {
    std::wstring path;
    DWORD attributes;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  unique_find find(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data,
                                    FindExSearchNameMatch, nullptr, 0));
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({dir + L"\\" + name, data.dwFileAttributes});
  } while (FindNextFileW(find.get(), &data));
  find.reset();

  for (const Entry& entry : entries) {
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      RemoveLink(entry.path, entry.attributes);
      continue;
    }
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileW(entry.path.c_str());
      continue;
    }
    if (!walk.keep.empty() && SamePath(entry.path, walk.keep)) continue;
    // A folder that resolves outside the tree is a link the file system did not mark as one:
    // it is left alone rather than followed.
    if (!walk.topFinal.empty()) {
      const std::wstring final = FinalPath(entry.path);
      if (!final.empty() && !IsSameOrInside(final, walk.topFinal)) continue;
    }
    DeleteBelow(walk, entry.path, depth + 1);
    RemoveDirectoryW(entry.path.c_str());
  }
}

}  // namespace

std::wstring NormalizeFolder(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  const std::wstring input = StripLongPrefix(path);
  DWORD n = GetFullPathNameW(input.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(input.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return std::wstring();
  full.resize(n);
  // Short names ("PROGRA~1") are expanded where the path exists.
  const DWORD longSize = GetLongPathNameW(full.c_str(), nullptr, 0);
  if (longSize > 0) {
    std::wstring longPath(longSize, L'\0');
    const DWORD got = GetLongPathNameW(full.c_str(), &longPath[0], longSize);
    if (got > 0 && got < longSize) {
      longPath.resize(got);
      full = longPath;
    }
  }
  for (auto& ch : full) {
    if (ch == L'/') ch = L'\\';
  }
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsSameOrInside(const std::wstring& inner, const std::wstring& outer) {
  if (inner.empty() || outer.empty()) return false;
  if (SamePath(inner, outer)) return true;
  if (inner.size() <= outer.size()) return false;
  const std::wstring head = inner.substr(0, outer.size());
  if (!SamePath(head, outer)) return false;
  // "C:\a" holds "C:\a\b", not "C:\ab"; a root "C:\" already ends in the separator.
  return outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

const std::vector<std::wstring>& ProtectedFolders() {
  static const std::vector<std::wstring> folders = [] {
    std::vector<std::wstring> list;
    const int ids[] = {CSIDL_WINDOWS,          CSIDL_SYSTEM,
                       CSIDL_SYSTEMX86,        CSIDL_PROGRAM_FILES,
                       CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                       CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_PROFILE,
                       CSIDL_APPDATA,          CSIDL_LOCAL_APPDATA,
                       CSIDL_COMMON_APPDATA,   CSIDL_PERSONAL,
                       CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY};
    for (int id : ids) {
      wchar_t path[MAX_PATH] = {};
      if (SUCCEEDED(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path))) {
        const std::wstring n = NormalizeFolder(path);
        if (!n.empty()) list.push_back(n);
        if (id == CSIDL_PROFILE) {
          // The folder that holds every user's profile.
          const size_t slash = n.find_last_of(L'\\');
          if (slash != std::wstring::npos && slash > 2) list.push_back(n.substr(0, slash));
        }
      }
    }
    // The native program-files folder, which a 32-bit process does not get from the shell.
    wchar_t native[MAX_PATH] = {};
    const DWORD got = GetEnvironmentVariableW(L"ProgramW6432", native, MAX_PATH);
    if (got > 0 && got < MAX_PATH) list.push_back(NormalizeFolder(native));
    return list;
  }();
  return folders;
}

bool IsProtectedFolder(const std::wstring& folder) {
  const std::wstring n = NormalizeFolder(folder);
  if (n.empty() || IsRootForm(n)) return true;
  const std::wstring final = FinalPath(n);
  if (!final.empty() && IsRootForm(final)) return true;
  for (const std::wstring& guarded : ProtectedFolders()) {
    if (IsSameOrInside(guarded, n)) return true;
    if (!final.empty() && IsSameOrInside(guarded, final)) return true;
  }
  return false;
}

bool IsLink(const std::wstring& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool DeleteTree(const std::wstring& folder, const std::wstring& keep) {
  const std::wstring n = NormalizeFolder(folder);
  if (n.empty() || IsProtectedFolder(n)) return false;
  const DWORD attributes = Attributes(n);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    RemoveLink(n, attributes);
    return !Exists(n);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  Walk walk{n, FinalPath(n), NormalizeFolder(keep)};
  if (!walk.keep.empty() && SamePath(walk.keep, n)) return false;
  DeleteBelow(walk, n, 0);
  RemoveDirectoryW(n.c_str());
  return !Exists(n);
}

const std::vector<std::wstring>& InstallEntries() {
  static const std::vector<std::wstring> entries = {L"Program", L"Skin", L"Config",
                                                    L"UninstallQorvinia.exe"};
  return entries;
}

const std::vector<std::wstring>& StoreEntries() {
  static const std::vector<std::wstring> entries = {L"Games", L"Download", L"FlashGame", L"Emu"};
  return entries;
}

bool LooksLikeInstallRoot(const std::wstring& root) {
  const std::wstring n = NormalizeFolder(root);
  if (n.empty() || IsLink(n)) return false;
  const std::wstring program = n + L"\\Program";
  const DWORD attributes = Attributes(program);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  for (const wchar_t* name : {L"\\Qorvin.exe", L"\\Lumora.dll"}) {
    const DWORD file = Attributes(program + name);
    if (file == INVALID_FILE_ATTRIBUTES || (file & FILE_ATTRIBUTE_DIRECTORY)) return false;
  }
  return true;
}

bool RemoveEntries(const std::wstring& folder, const std::vector<std::wstring>& entries,
                   const std::wstring& keep) {
  const std::wstring n = NormalizeFolder(folder);
  if (n.empty() || IsProtectedFolder(n) || IsLink(n)) return false;
  const std::wstring keepNormal = NormalizeFolder(keep);
  for (const std::wstring& name : entries) {
    const std::wstring path = n + L"\\" + name;
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (!keepNormal.empty() && SamePath(path, keepNormal)) continue;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      RemoveLink(path, attributes);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      DeleteTree(path, keepNormal);
    } else {
      DeleteFileW(path.c_str());
    }
  }
  RemoveDirectoryW(n.c_str());  // only succeeds when nothing of the user's is left
  return !Exists(n);
}

}  // namespace qorvin::uninstall
