// Unpacking a zip archive into a folder over minizip: the download library package, update files
// and emulator packages all arrive this way. The archive is outside data, so it is checked as a
// whole before anything is written: every entry name must stay below the target folder (no
// absolute paths, "..", drive letters, stream names or device names), encrypted entries are refused, and the
// declared sizes and the entry count must stay within the limits. While writing, an entry that
// inflates beyond its declared size or fails its CRC stops the unpacking and its file is removed.
// Entries already written stay; files of the same name are overwritten.
#pragma once

#include <cstdint>
#include <string>

#include "unzip_entries.h"  // the result codes, the limits and IsSafeRelativePath

namespace qorvin {

// Unpacks `zipPath` into `targetFolder` (created with its parents when missing). Narrow paths
// are in the ANSI code page. Returns kUnzipOk or a negative MiniUnzipResult.
[[nodiscard]] int mini_unzip_dll(const char* zipPath, const char* targetFolder) noexcept;
[[nodiscard]] int mini_unzip_dll(const wchar_t* zipPath, const wchar_t* targetFolder) noexcept;
// With a `topFolder`, every entry must lie in that folder of the archive and lands in
// `targetFolder` without it (UnzipEntries).
[[nodiscard]] int MiniUnzip(const std::wstring& zipPath, const std::wstring& targetFolder,
                            const MiniUnzipLimits& limits, const std::wstring& topFolder = std::wstring()) noexcept;

}  // namespace qorvin
