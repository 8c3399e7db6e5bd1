// Deleting a game's files. The folders come from the store path and names in downloaded
// documents, so every delete is confined: the folder must lie strictly inside the folder the
// caller names as its boundary, a drive root is never touched, and junctions and symbolic links
// met on the way are removed as links without entering them.
#pragma once

#include <functional>
#include <string>

namespace qorvin::deskara {

// Whether `path` (after making it absolute and dropping "." and "..") lies strictly inside
// `boundary`, and neither of them is a drive root or empty.
bool IsStrictlyInside(const std::wstring& path, const std::wstring& boundary);

// Deletes the files below `folder` for which `keep` (may be empty) answers false, walking
// sub-folders the same way; with `removeFolders` the emptied folders (and `folder` itself) are
// removed too, retrying a few times. A read-only file gets normal attributes and is deleted
// again. Returns false when `folder` is not strictly inside `boundary` or cannot be walked;
// files that stay locked are left and the walk goes on.
bool DeleteFolderContents(const std::wstring& folder, const std::wstring& boundary,
                          const std::function<bool(const std::wstring& fileName)>& keep, bool removeFolders);

// Deletes `folder` with everything in it, confined to `boundary` as above.
bool DeleteFolderTree(const std::wstring& folder, const std::wstring& boundary);

}  // namespace qorvin::deskara
