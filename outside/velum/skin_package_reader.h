// The platform-free half of reading a skin package: every file entry of an open zip archive read
// into memory within fixed limits. SkinPackage opens the file with Win32 and decodes the entry
// names with the system's code pages; the fuzz build runs this half natively over memory.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qorvin::velum {

// Limits that keep a hostile package from exhausting memory.
inline constexpr size_t kSkinMaxEntries = 4096;
inline constexpr size_t kSkinMaxEntryBytes = 16u << 20;
inline constexpr size_t kSkinMaxTotalBytes = 64u << 20;

enum class SkinReadResult { kOk, kBadFormat, kTooLarge };

using SkinEntries = std::vector<std::pair<std::wstring, std::string>>;
// Turns a raw entry name into text (`utf8` when the archive flags it so, else code page 437);
// an empty result for a name that does not decode.
using SkinNameDecoder = std::wstring (*)(const std::string& raw, bool utf8);

// Reads every file entry of the open minizip handle `zip` (an unzFile) into `entries`; folder
// entries are skipped. On failure `entries` is left empty and `error` names the fault.
[[nodiscard]] SkinReadResult ReadSkinEntries(void* zip, SkinNameDecoder decode, SkinEntries* entries,
                                             const wchar_t** error) noexcept;

}  // namespace qorvin::velum
