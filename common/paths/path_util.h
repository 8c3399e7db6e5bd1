// General path and file helpers the components share: the parts of a path, whether a file or a
// folder exists, creating a folder tree, writing a file whole, and the user's temporary and
// local application-data folders. Paths are always taken apart in UTF-16: a narrow path in a
// double-byte code page can hold a trail byte equal to '\'.
#pragma once

#include <string>

namespace qorvin {

// "C:\a\b.txt" -> "C:\a" (no trailing separator); "" when there is no separator.
std::wstring FolderOf(const std::wstring& path);
// "C:\a\b.txt" -> "b.txt"; the whole text when there is no separator.
std::wstring LastComponent(const std::wstring& path);

bool FileExists(const std::wstring& path);  // an existing file, not a folder
bool FolderExists(const std::wstring& path);
// Creates `folder` and every missing parent; true when it exists afterwards.
bool EnsureFolderTree(const std::wstring& folder);

// Writes `bytes` to `path` (created or overwritten) in place; false when that fails. Files that
// must never be left truncated use WriteWholeFileAtomically (whole_file.h) instead.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

// The temporary folder with a trailing separator.
std::wstring TempFolder();
// The local application-data folder (created when missing), without a trailing separator; ""
// when unknown.
std::wstring LocalAppDataFolder();

}  // namespace qorvin
