// The game box's own entries of an install (see install_entries.h).
#include "install_entries.h"

#include <windows.h>

#include "confined_path.h"

namespace qorvin::uninstall {

// The table is built once, on the first call, and every later call returns the same vector by
// reference.
const std::vector<std::wstring>& InstallEntries() {
  static const std::vector<std::wstring> entries = {L"Program", L"Skin", L"Config",
                                                    L"UninstallQorvinia.exe"};
  return entries;
}

const std::vector<std::wstring>& StoreEntries() {
  static const std::vector<std::wstring> entries = {L"Games", L"Download", L"FlashGame", L"Emu"};
  return entries;
}

bool LooksLikeInstallRoot(const std::wstring& root) {
  const std::wstring full = NormalizeFolder(root);
  // An empty result from NormalizeFolder rejects the root before any attribute is read.
  if (full.empty() || IsReparsePoint(full)) return false;
  const std::wstring program = full + L"\\Program";
  const DWORD attributes = GetFileAttributesW(program.c_str());
  // A missing Program entry, a plain file named Program, or attributes that IsReparsePoint flags
  // all reject the root.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      IsReparsePoint(attributes)) {
    return false;
  }
  // Both files must exist and neither may be a folder; the first that fails ends the check with
  // false.
  for (const wchar_t* name : {L"\\Qorvin.exe", L"\\Lumora.dll"}) {
    const DWORD file = GetFileAttributesW((program + name).c_str());
    if (file == INVALID_FILE_ATTRIBUTES || (file & FILE_ATTRIBUTE_DIRECTORY)) return false;
  }
  return true;
}

}  // namespace qorvin::uninstall
