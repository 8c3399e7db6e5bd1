// Rules for paths that come from outside data (an update service's answer, an instruction file
// another process wrote): whether a relative name stays below its base folder, whether a full
// path is a plain local path, whether one path lies inside a folder, and a folder delete that
// stays inside the folder it was asked to clear. A path that fails a rule is never written to or
// deleted; callers turn that into an error of their own.
#pragma once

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

// Whether two plain full paths name the same place (separators alike, case ignored, trailing
// separators ignored).
bool SamePath(const std::wstring& a, const std::wstring& b);

// `path` with '/' turned into '\' and trailing separators removed.
std::wstring NormalizeSeparators(const std::wstring& path);

// Deletes `folder` with everything in it, but only when it is a plain full path strictly inside
// `parent` and is a real folder, not a junction or link. Links found inside are removed as links;
// what they point to is never entered. Read-only files are deleted too. Returns true when the
// folder is gone afterwards (or never existed); false when it was refused or something stayed.
bool DeleteFolderInside(const std::wstring& folder, const std::wstring& parent);

}  // namespace qorvin
