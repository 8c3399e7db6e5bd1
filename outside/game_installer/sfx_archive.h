// The self-extracting game installer of the stand-in publisher: a small stub program followed by
// an archive of the game's files, split over numbered parts the way the maker ships games. The
// first part ("<id>_0.exe") is the stub, the first piece of the archive and a trailer; every
// further part ("<id>_1.rar", "<id>_2.rar", ...) sits beside it and holds the next piece. The
// archive is a run of entries: the UTF-8 relative path (32-bit length first), the 64-bit size,
// then the bytes. Little-endian throughout. The trailer is the archive's offset in the first
// part (64-bit), the number of parts (32-bit) and the 8-byte magic "QGSFX01\0".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qorvin::outside {

enum SfxResult : int {
  kSfxOk = 0,
  kSfxUsage = 1,          // bad arguments, or the user declined
  kSfxNoArchive = 2,      // no trailer, a missing part or a damaged archive
  kSfxUnsafeEntry = 3,    // an entry name that would leave the target folder
  kSfxWriteFailed = 4,    // a folder or file could not be created or written (full disk)
};

// Builds an installer from `stubPath` and every file below `sourceFolder`: the first part is
// written to `firstPart` (a name ending in "_0.exe"), further parts beside it as "<base>_<n>.rar"
// once the archive exceeds `pieceBytes` (0: one part). `parts` receives every part's path.
int PackInstaller(const std::wstring& stubPath, const std::wstring& sourceFolder,
                  const std::wstring& firstPart, uint64_t pieceBytes, std::vector<std::wstring>* parts);

// Extracts the archive carried by `firstPart` (and its sibling parts) into `targetFolder`,
// writing in blocks so a directory watch sees the files grow. `progress` (may be empty) gets
// the bytes written so far after every block.
int ExtractInstaller(const std::wstring& firstPart, const std::wstring& targetFolder,
                     const std::function<void(uint64_t)>& progress);

// The path of part `index` of the installer whose first part is `firstPart`.
std::wstring InstallerPartPath(const std::wstring& firstPart, uint32_t index);

}  // namespace qorvin::outside
