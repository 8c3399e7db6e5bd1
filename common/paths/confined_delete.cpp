// The confined delete (see confined_delete.h). Every path is brought to its full long form
// before it is compared, so "C:\PROGRA~1", "c:/program files/" and a relative path all meet the
// same rules; and folders are also checked by their final path, so a junction or a link the file
// system does not mark cannot lead a walk somewhere the path does not say.
#include "confined_delete.h"

#include <windows.h>
#include <shlobj.h>

#include "confined_path.h"
#include "unique_handle.h"

namespace qorvin {
namespace {

// Deeper trees than this are not walked further; the system never creates them.
constexpr int kMaxDepth = 200;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// "C:\", "C:", "\" and shorter, "\\server" and "\\server\share": what a path that names a
// drive or a share itself looks like.
bool IsRootForm(const std::wstring& full) {
  if (full.size() <= 3) return true;
  if (full.compare(0, 2, L"\\\\") == 0) {
    size_t separators = 0;
    for (size_t i = 2; i < full.size(); ++i) separators += full[i] == L'\\';
    return separators < 2;
  }
  return false;
}

// The path `path` resolves to through any junctions and links, in full form; empty when it
// cannot be opened or the platform cannot tell.
std::wstring FinalPath(const std::wstring& path) {
  unique_file handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::wstring();
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(handle.get(), &buffer[0],
                                              static_cast<DWORD>(buffer.size()), 0);
    if (n == 0) return std::wstring();
    if (n < buffer.size()) {
      buffer.resize(n);
      return NormalizeFolder(buffer);
    }
    buffer.resize(n + 1);
  }
  return std::wstring();
}

struct Guarded {
  std::vector<std::wstring> folders;        // never deleted, nor any folder holding one
  std::vector<std::wstring> nothingInside;  // and nothing inside these either
};

const Guarded& GuardedFolders() {
  static const Guarded guarded = [] {
    Guarded list;
    struct Shell {
      int csidl;
      bool nothingInside;
    };
    const Shell shell[] = {{CSIDL_WINDOWS, true},
                           {CSIDL_SYSTEM, true},
                           {CSIDL_SYSTEMX86, true},
                           {CSIDL_PROGRAM_FILES, false},
                           {CSIDL_PROGRAM_FILESX86, false},
                           {CSIDL_PROGRAM_FILES_COMMON, false},
                           {CSIDL_PROGRAM_FILES_COMMONX86, false},
                           {CSIDL_PROFILE, false},
                           {CSIDL_APPDATA, false},
                           {CSIDL_LOCAL_APPDATA, false},
                           {CSIDL_COMMON_APPDATA, false},
                           {CSIDL_PERSONAL, false},
                           {CSIDL_DESKTOPDIRECTORY, false},
                           {CSIDL_COMMON_DESKTOPDIRECTORY, false}};
    for (const Shell& folder : shell) {
      wchar_t path[MAX_PATH] = {};
      if (FAILED(SHGetFolderPathW(nullptr, folder.csidl, nullptr, SHGFP_TYPE_CURRENT, path))) continue;
      const std::wstring full = NormalizeFolder(path);
      if (full.empty()) continue;
      list.folders.push_back(full);
      if (folder.nothingInside) list.nothingInside.push_back(full);
      if (folder.csidl == CSIDL_PROFILE) {
        // The folder that holds every user's profile.
        const size_t slash = full.find_last_of(L'\\');
        if (slash != std::wstring::npos && slash > 2) list.folders.push_back(full.substr(0, slash));
      }
    }
    // The native program-files folder, which a 32-bit process does not get from the shell.
    wchar_t native[MAX_PATH] = {};
    const DWORD got = GetEnvironmentVariableW(L"ProgramW6432", native, MAX_PATH);
    if (got > 0 && got < MAX_PATH) {
      const std::wstring full = NormalizeFolder(native);
      if (!full.empty()) list.folders.push_back(full);
    }
    return list;
  }();
  return guarded;
}

// The program-files folders in full form: the shell's (32-bit and common) and the native one,
// which a 32-bit process does not get from the shell.
const std::vector<std::wstring>& ProgramFilesFolders() {
  static const std::vector<std::wstring> folders = [] {
    std::vector<std::wstring> list;
    for (const int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                            CSIDL_PROGRAM_FILES_COMMONX86}) {
      wchar_t path[MAX_PATH] = {};
      if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) continue;
      const std::wstring full = NormalizeFolder(path);
      if (!full.empty()) list.push_back(full);
    }
    wchar_t native[MAX_PATH] = {};
    const DWORD got = GetEnvironmentVariableW(L"ProgramW6432", native, MAX_PATH);
    if (got > 0 && got < MAX_PATH) {
      const std::wstring full = NormalizeFolder(native);
      if (!full.empty()) list.push_back(full);
    }
    return list;
  }();
  return folders;
}

// The protection rule on one full path.
bool IsProtectedForm(const std::wstring& full) {
  if (full.empty() || IsRootForm(full) || !IsPlainFullPath(full)) return true;
  const Guarded& guarded = GuardedFolders();
  for (const std::wstring& folder : guarded.folders) {
    if (IsPathSameOrInside(folder, full)) return true;
  }
  for (const std::wstring& folder : guarded.nothingInside) {
    if (IsPathInside(full, folder)) return true;
  }
  return false;
}

// Removes a link itself, never what it points at: the link is opened as itself (not followed)
// and marked for deletion through that handle, which is how a folder link goes without its
// target being looked at.
void RemoveLink(const std::wstring& path) {
  unique_file link(CreateFileW(path.c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!link) return;
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof(disposition));
}

bool DeleteFileForced(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(path.c_str()) != FALSE;
}

// Removes an emptied folder. When everything below it went, a failure is most likely a file
// another process has just closed and that is still on its way out, so it is tried again briefly.
bool RemoveFolder(const std::wstring& path, bool retry) {
  for (int attempt = 0; attempt < (retry ? 10 : 1); ++attempt) {
    if (RemoveDirectoryW(path.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      }
    }
    if (retry) Sleep(20);
  }
  return false;
}

struct Walk {
  std::wstring topFinal;  // the final path of the folder being emptied (empty when unknown)
  std::wstring keep;      // a folder to leave, in full form, or empty
  const std::function<bool(const std::wstring&)>* keepFile;  // may be null or empty
  bool removeFolders;
};

// Deletes what `folder` holds. Returns whether it could be listed; *allGone tells whether
// everything in it went.
bool DeleteBelow(const Walk& walk, const std::wstring& folder, int depth, bool* allGone) {
  *allGone = false;
  if (depth > kMaxDepth) return false;
  // Listed first and deleted afterwards, so the listing does not change under the enumeration.
  struct Entry {
    std::wstring name;
    DWORD attributes;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  unique_find find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                    FindExSearchNameMatch, nullptr, 0));
  if (!find) return false;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, data.dwFileAttributes});
  } while (FindNextFileW(find.get(), &data));
  find.reset();

  bool gone = true;
  for (const Entry& entry : entries) {
    const std::wstring path = folder + L"\\" + entry.name;
    if (IsReparsePoint(entry.attributes)) {
      RemoveLink(path);
      gone = !Exists(path) && gone;
      continue;
    }
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (walk.keepFile && *walk.keepFile && (*walk.keepFile)(entry.name)) {
        gone = false;
      } else {
        gone = DeleteFileForced(path) && gone;
      }
      continue;
    }
    if (!walk.keep.empty() && SamePath(path, walk.keep)) {
      gone = false;
      continue;
    }
    // A folder that resolves outside the tree is a link the file system did not mark as one:
    // it is left alone rather than followed.
    if (!walk.topFinal.empty()) {
      const std::wstring final = FinalPath(path);
      if (!final.empty() && !IsPathInside(final, walk.topFinal)) {
        gone = false;
        continue;
      }
    }
    bool below = false;
    DeleteBelow(walk, path, depth + 1, &below);
    gone = (walk.removeFolders ? RemoveFolder(path, below) : false) && gone;
  }
  *allGone = gone;
  return true;
}

// What both deletes check before they touch anything: `folder` may go as part of `boundary`
// and no link lies between the two, marked or not. Sets *full (the folder's full form) and
// *attributes, and tells whether the folder is missing, is itself a link or is a real folder.
enum class Start { kRefused, kMissing, kLink, kFolder };

Start CheckStart(const std::wstring& folder, const std::wstring& boundary, std::wstring* full,
                 DWORD* attributes) {
  if (!MayDeleteInside(folder, boundary)) return Start::kRefused;
  *full = NormalizeFolder(folder);
  const std::wstring base = NormalizeFolder(boundary);
  *attributes = GetFileAttributesW(full->c_str());
  if (*attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Start::kMissing
                                                                          : Start::kRefused;
  }
  // No folder on the way down from the boundary may be a link, or the delete would happen
  // somewhere else than the path says.
  for (size_t at = full->find(L'\\', base.size() + 1); at != std::wstring::npos;
       at = full->find(L'\\', at + 1)) {
    const DWORD step = GetFileAttributesW(full->substr(0, at).c_str());
    if (step == INVALID_FILE_ATTRIBUTES || IsReparsePoint(step)) return Start::kRefused;
  }
  if (IsReparsePoint(*attributes)) return Start::kLink;
  if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY)) return Start::kRefused;
  // The same through links the file system does not mark: where the folder really is must
  // still be inside where the boundary really is.
  const std::wstring finalBase = FinalPath(base);
  const std::wstring finalFolder = FinalPath(*full);
  if (!finalBase.empty() && !finalFolder.empty() && !IsPathInside(finalFolder, finalBase)) {
    return Start::kRefused;
  }
  return Start::kFolder;
}

}  // namespace

const std::vector<std::wstring>& ProtectedFolders() { return GuardedFolders().folders; }

bool IsProtectedFolder(const std::wstring& folder) {
  const std::wstring full = NormalizeFolder(folder);
  if (IsProtectedForm(full)) return true;
  const std::wstring final = FinalPath(full);
  return !final.empty() && IsProtectedForm(final);
}

bool IsInsideProgramFiles(const std::wstring& path) {
  const std::wstring full = NormalizeFolder(path);
  if (full.empty()) return false;
  const std::wstring final = FinalPath(full);
  for (const std::wstring& folder : ProgramFilesFolders()) {
    if (IsPathInside(full, folder) || (!final.empty() && IsPathInside(final, folder))) return true;
  }
  return false;
}

bool IsForeignManagedFolder(const std::wstring& folder, const std::wstring& ownRoot) {
  const std::wstring full = NormalizeFolder(folder);
  if (full.empty() || IsProtectedFolder(full)) return true;
  if (!IsInsideProgramFiles(full)) return false;
  const std::wstring own = NormalizeFolder(ownRoot);
  if (own.empty() || !IsPathSameOrInside(full, own)) return true;
  // Inside the install by its name, but a link could lead elsewhere in program files.
  const std::wstring final = FinalPath(full);
  const std::wstring ownFinal = FinalPath(own);
  return !final.empty() && !ownFinal.empty() && !IsPathSameOrInside(final, ownFinal);
}

bool MayDeleteInside(const std::wstring& folder, const std::wstring& boundary) {
  const std::wstring full = NormalizeFolder(folder);
  const std::wstring base = NormalizeFolder(boundary);
  if (full.empty() || base.empty() || IsRootForm(base)) return false;
  return IsPathInside(full, base) && !IsProtectedFolder(full);
}

bool DeleteFolderInside(const std::wstring& folder, const std::wstring& boundary,
                        const std::wstring& keep) {
  std::wstring full;
  DWORD attributes = 0;
  switch (CheckStart(folder, boundary, &full, &attributes)) {
    case Start::kRefused:
      return false;
    case Start::kMissing:
      return true;
    case Start::kLink:
      RemoveLink(full);
      return !Exists(full);
    case Start::kFolder:
      break;
  }
  const std::wstring keepFull = NormalizeFolder(keep);
  if (!keepFull.empty() && IsPathSameOrInside(full, keepFull)) return false;
  const Walk walk{FinalPath(full), keepFull, nullptr, true};
  bool allGone = false;
  DeleteBelow(walk, full, 0, &allGone);
  RemoveFolder(full, allGone);
  return !Exists(full);
}

bool DeleteFolderContents(const std::wstring& folder, const std::wstring& boundary,
                          const std::function<bool(const std::wstring&)>& keep,
                          bool removeFolders) {
  std::wstring full;
  DWORD attributes = 0;
  switch (CheckStart(folder, boundary, &full, &attributes)) {
    case Start::kRefused:
    case Start::kMissing:
      return false;
    case Start::kLink:
      // The folder itself is a link: only the link may go.
      if (!removeFolders) return false;
      RemoveLink(full);
      return !Exists(full);
    case Start::kFolder:
      break;
  }
  const Walk walk{FinalPath(full), std::wstring(), &keep, removeFolders};
  bool allGone = false;
  const bool listed = DeleteBelow(walk, full, 0, &allGone);
  if (listed && removeFolders) RemoveFolder(full, allGone);
  return listed;
}

bool RemoveEntries(const std::wstring& folder, const std::vector<std::wstring>& entries,
                   const std::wstring& keep) {
  const std::wstring full = NormalizeFolder(folder);
  if (full.empty() || IsProtectedFolder(full) || IsReparsePoint(full)) return false;
  const std::wstring keepFull = NormalizeFolder(keep);
  for (const std::wstring& name : entries) {
    if (!IsConfinedRelativePath(name)) continue;
    const std::wstring path = full + L"\\" + name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (!keepFull.empty() && SamePath(path, keepFull)) continue;
    if (IsReparsePoint(attributes)) {
      RemoveLink(path);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      DeleteFolderInside(path, full, keepFull);
    } else {
      DeleteFileForced(path);
    }
  }
  RemoveDirectoryW(full.c_str());  // succeeds only when nothing else is left in it
  return !Exists(full);
}

}  // namespace qorvin
