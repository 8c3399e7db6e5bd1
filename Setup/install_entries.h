// What the uninstaller knows of the game box's own install: which entries of an install root and
// of a store folder the system itself creates (only these are removed; anything else there
// belongs to the user), and how an install root is recognised before anything is deleted. The
// removal itself is the system's confined delete (confined_delete.h), which refuses protected
// folders and never follows links.
#pragma once

#include <string>
#include <vector>

namespace qorvin::uninstall {

// What an install root holds that the system put there: the folders of the install tree and the
// uninstaller itself.
const std::vector<std::wstring>& InstallEntries();

// What the halls create in the store folder: the download, installation, flash and emulator
// folders (each game's files live inside them).
const std::vector<std::wstring>& StoreEntries();

// Whether `root` is recognisably an install of the game box: a real folder (not a link) whose
// Program folder holds the main launcher and the game box core.
bool LooksLikeInstallRoot(const std::wstring& root);

}  // namespace qorvin::uninstall
