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

namespace qorvin {

enum MiniUnzipResult : int {
  kUnzipOk = 0,
  kUnzipBadArgument = -1,  // null or empty path
  kUnzipCannotOpen = -2,   // the archive cannot be opened or is not a zip file
  kUnzipBadArchive = -3,   // damaged directory, encrypted entry
  kUnzipUnsafeEntry = -4,  // an entry name would leave the target folder or is not a valid name
  kUnzipTooLarge = -5,     // more entries or more bytes than the limits allow
  kUnzipWriteFailed = -6,  // a folder or file could not be created or written
  kUnzipCorrupt = -7,      // inflating failed or the CRC does not match
};

struct MiniUnzipLimits {
  uint64_t maxTotalBytes = 1ull << 30;  // sum of the unpacked sizes
  uint32_t maxEntries = 65535;
};

// Unpacks `zipPath` into `targetFolder` (created with its parents when missing). Narrow paths
// are in the ANSI code page. Returns kUnzipOk or a negative MiniUnzipResult.
[[nodiscard]] int mini_unzip_dll(const char* zipPath, const char* targetFolder) noexcept;
[[nodiscard]] int mini_unzip_dll(const wchar_t* zipPath, const wchar_t* targetFolder) noexcept;
[[nodiscard]] int MiniUnzip(const std::wstring& zipPath, const std::wstring& targetFolder,
                            const MiniUnzipLimits& limits) noexcept;

// Whether a relative name taken from outside data ("a/b.txt", "dir\") stays below its base
// folder and is a valid Windows name that names no device ("CON", "com1.txt"). A trailing separator (a folder entry) is allowed.
bool IsSafeRelativePath(const std::wstring& name);

}  // namespace qorvin
