// Text and path helpers of the download engine. Requests carry narrow strings in the calling
// thread's ANSI code page (CP_THREAD_ACP, as everywhere else in the system), where a double-byte
// character's trail byte can equal '\', so paths are always taken apart in UTF-16 and converted
// back only for the caller and the download library.
#pragma once

#include <string>

namespace qorvin::fetchor {

std::wstring FromAnsi(const std::string& text);
std::string ToAnsi(const std::wstring& text);

// "C:\a\b.txt" -> "C:\a" (no trailing separator); "" when there is no separator.
std::wstring FolderOf(const std::wstring& path);
// "C:\a\b.txt" -> "b.txt"; the whole text when there is no separator.
std::wstring LastComponent(const std::wstring& path);
// Text after the last '/' of a URL ("" when it ends with '/').
std::wstring LastUrlSegment(const std::wstring& url);

bool FileExists(const std::wstring& path);    // an existing file, not a folder
bool FolderExists(const std::wstring& path);
// Creates `folder` and every missing parent; true when it exists afterwards.
bool EnsureFolderTree(const std::wstring& folder);

// The roaming application-data folder + "\Nimbra\" (created); "" when unknown.
std::wstring DownloadFolder();
// The local application-data folder, without a trailing separator; "" when unknown.
std::wstring LocalAppDataFolder();
// The temporary folder with a trailing separator.
std::wstring TempFolder();

// Writes `bytes` to `path` (created or overwritten); false when that fails.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

}  // namespace qorvin::fetchor
