// The one delete of the system, for every component that removes folders: a game's download
// and install folders, the update program's and the core's update folders, the uninstaller's
// install root, store folder and application data. It lives in common/paths beside the path
// rules (confined_path.h) it applies, and it keeps one rule set for all of them:
// - a folder is deleted only as part of a boundary the caller manages: strictly inside it, the
//   boundary itself never, a drive root as boundary never, with no junction or link on the way
//   down from the boundary;
// - a protected folder is never deleted, whoever asks: a drive or share root, anything that is
//   not a plain local path, the shell's own folders (the Windows folder, the program-files
//   folders, the profiles root and the user's profile, the application-data roots, documents
//   and desktop) and every folder that holds one of them, and any folder inside the Windows
//   folder;
// - a junction or symbolic link met inside is removed as the link, never entered, and so is a
//   folder that resolves outside the tree through a link the file system does not mark;
// - read-only files are deleted like any other; files in use stay, with their folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qorvin {

// The shell's folders a delete never takes or empties, in their full form (NormalizeFolder).
const std::vector<std::wstring>& ProtectedFolders();

// Whether deleting `folder` is refused outright by the rules above. The folder's final path
// (where a junction named as the folder leads) is checked the same way.
bool IsProtectedFolder(const std::wstring& folder);

// Whether `path` lies inside one of the program-files folders (32-bit, native, either
// common-files folder): the folders only administrators can write, where a machine-wide install
// lives beside other programs.
bool IsInsideProgramFiles(const std::wstring& path);

// Whether a folder that a setting names as one whose content the system manages (the store of
// downloaded and installed games) is one whose entries a delete must leave alone: a protected
// folder (IsProtectedFolder: a drive root, the profiles root, the user's profile, an
// application-data root, anything holding one, anything inside the Windows folder), or a folder
// inside a program-files folder that is not inside `ownRoot` (the install that manages it; empty
// for none), since other programs live there.
bool IsForeignManagedFolder(const std::wstring& folder, const std::wstring& ownRoot);

// Whether `folder` may be deleted as part of `boundary` (both compared in their full form):
// strictly inside it, `boundary` not a drive root, `folder` not protected.
bool MayDeleteInside(const std::wstring& folder, const std::wstring& boundary);

// Deletes `folder` with everything in it when MayDeleteInside allows it and no folder between
// `boundary` and `folder` is a link. A `folder` that is itself a link goes as the link. With a
// `keep` folder (a full path; empty for none), that folder and the folders leading to it stay.
// Returns true when `folder` is gone afterwards (or never existed); false when it was refused
// or something stayed.
bool DeleteFolderInside(const std::wstring& folder, const std::wstring& boundary,
                        const std::wstring& keep = std::wstring());

// Deletes the files below `folder` for which `keep` (may be empty) answers false, given the
// file's name, walking sub-folders the same way; with `removeFolders` the emptied folders (and
// `folder` itself) are removed too, retrying briefly while a file that was just closed by
// another process is still on its way out. Returns false when `folder` is refused as above or
// cannot be listed; files that stay locked are left and the walk goes on.
bool DeleteFolderContents(const std::wstring& folder, const std::wstring& boundary,
                          const std::function<bool(const std::wstring& fileName)>& keep,
                          bool removeFolders);

// Removes the named `entries` of `folder` (each a file, a link or a folder tree, as it is found),
// leaving the folder `keep` (a full path; empty for none) and what leads to it, then removes
// `folder` itself when that left it empty. A protected folder or one that is a link is refused.
// Returns whether `folder` is gone.
bool RemoveEntries(const std::wstring& folder, const std::vector<std::wstring>& entries,
                   const std::wstring& keep);

}  // namespace qorvin
