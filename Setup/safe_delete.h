// Removing what the game box installed, and nothing else. The uninstaller is handed folders by a
// command line and a settings file, either of which may name a folder the user keeps other
// things in, so every removal here goes through three guards: a folder that is, or holds, a
// drive root, the Windows folder, a program-files root or the user's profile (or another of the
// shell's own folders) is never touched; only the entries the system itself creates are
// removed (a table per kind of folder); and the walk never passes through a junction or a
// symbolic link, which are removed as links, never followed. Failures (files in use, protected
// files) leave the entry and its folders behind without a report, as a plain delete would.
#pragma once

#include <string>
#include <vector>

namespace qorvin::uninstall {

// Full, long form of `path` without a trailing backslash (except a drive root "C:\").
std::wstring NormalizeFolder(const std::wstring& path);

// Case-insensitive comparison of two normalised paths.
bool SamePath(const std::wstring& a, const std::wstring& b);

// Whether `inner` is `outer` itself or lies below it (both normalised).
bool IsSameOrInside(const std::wstring& inner, const std::wstring& outer);

// The folders never to delete or enumerate for deletion: drive roots are checked by form;
// these are the shell's folders (Windows, system, program files, profile and profiles root,
// application data roots, documents, desktop), normalised.
const std::vector<std::wstring>& ProtectedFolders();

// Whether removing `folder` could take a protected folder with it: it is a drive or share
// root, or equals or contains one of ProtectedFolders(). The check also applies to the folder's
// final path when it resolves elsewhere (a junction named as the folder).
bool IsProtectedFolder(const std::wstring& folder);

// Whether `path` is itself a junction or symbolic link (a reparse point).
bool IsLink(const std::wstring& path);

// Deletes `folder` and everything below it, never following links (a link found inside is
// removed as a link) and skipping the folder `keep` (normalised; empty for none) and whatever
// contains it. A protected folder is refused. Returns whether the folder is gone.
bool DeleteTree(const std::wstring& folder, const std::wstring& keep);

// What an install root holds that the system put there: the folders of the install tree and the
// uninstaller itself. Anything else in the root belongs to the user.
const std::vector<std::wstring>& InstallEntries();

// What the halls create in the store folder: the download, installation, flash and emulator
// folders (each game's files live inside them).
const std::vector<std::wstring>& StoreEntries();

// Whether `root` is recognisably an install of the game box: a real folder (not a link) whose
// Program folder holds the main launcher and the game box core.
bool LooksLikeInstallRoot(const std::wstring& root);

// Removes the named `entries` from `folder` (each as a file or as a tree, as it is), skipping
// `keep`, then removes `folder` itself when that left it empty. A protected or linked folder is
// refused. Returns whether `folder` is gone.
bool RemoveEntries(const std::wstring& folder, const std::vector<std::wstring>& entries,
                   const std::wstring& keep);

}  // namespace qorvin::uninstall
