// The one set of path rules of the system, for paths that come from outside data (an update
// service's answer, an instruction file another process wrote, a setting, a command line):
// whether a relative name stays below its base folder, whether a full path is a plain local
// path, whether one path lies inside (or is) a folder, whether a path is a junction or link, and
// the full form paths are compared in. A path that fails a rule is never written to or deleted;
// callers turn that into an error of their own. The confined delete (confined_delete.h) applies
// these same rules.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

// A relative name ("a\b.dll", "a/b.dll") that stays below its base folder: not empty, not rooted,
// no drive letter, no "." or ".." part, no empty part, no part ending in a dot or space (Windows
// drops those, which would make "..." climb), no stream or wildcard characters, no control
// characters and no device name ("CON", "nul.txt", "COM1", ...) as any part.
bool IsConfinedRelativePath(const std::wstring& name);

// A full local path "X:\..." whose parts after the drive obey the rules above. UNC paths,
// "\\?\" paths and relative paths are refused.
bool IsPlainFullPath(const std::wstring& path);

// Whether `path` lies strictly inside `folder` (both plain full paths; '/' and '\' alike, case
// ignored, a trailing separator on `folder` optional).
bool IsPathInside(const std::wstring& path, const std::wstring& folder);

// Whether `path` is `folder` itself or lies inside it (SamePath or IsPathInside).
bool IsPathSameOrInside(const std::wstring& path, const std::wstring& folder);

// Whether two plain full paths name the same place (separators alike, case ignored, trailing
// separators ignored).
bool SamePath(const std::wstring& a, const std::wstring& b);

// `path` with '/' turned into '\' and trailing separators removed.
std::wstring NormalizeSeparators(const std::wstring& path);

// The full, long form of `path` in which paths given by a setting or a command line are
// compared: made absolute against the current folder, "." and ".." resolved, short names
// ("PROGRA~1") expanded where the path exists, a "\\?\" prefix dropped, '/' turned into '\', no
// trailing separator except on a drive root ("C:\"). Empty when the path cannot be made full.
std::wstring NormalizeFolder(const std::wstring& path);

// Whether the file attributes (or the existing file or folder at `path`) mark a junction or
// symbolic link (a reparse point). Such an entry is removed as itself, never entered.
inline bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool IsReparsePoint(const std::wstring& path);

}  // namespace qorvin
