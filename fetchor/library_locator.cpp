// Finding the folder of the outside download library (see library_locator.h).
#include "library_locator.h"

#include <windows.h>

#include "path_util.h"

namespace qorvin::fetchor {
namespace {

constexpr wchar_t kLibraryFile[] = L"\\download_interface.dll";

// A text value; REG_EXPAND_SZ values come back expanded (RRF_RT_REG_SZ covers both).
std::wstring RegistryText(HKEY root, const wchar_t* subKey, const wchar_t* name) {
  // The first call passes no buffer and only asks for the size in bytes, terminator included; an
  // empty value or one over 64 KiB is treated as absent.
  DWORD bytes = 0;
  if (RegGetValueW(root, subKey, name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS ||
      bytes == 0 || bytes > 64 * 1024) {
    return std::wstring();
  }
  // One character more than reported, so "C:\a" (10 bytes) gets 6 slots and the second call still
  // fits if the value grows slightly between the calls.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, subKey, name, RRF_RT_REG_SZ, nullptr, &value[0],
                   &bytes) != ERROR_SUCCESS) {
    return std::wstring();
  }
  // Cuts at the first terminator, so the string holds only the text.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

}  // namespace

std::vector<std::wstring> LibraryFolderCandidates() {
  std::vector<std::wstring> candidates;
  auto add = [&candidates](const std::wstring& folder) {
    if (!folder.empty()) candidates.push_back(folder);
  };

  constexpr wchar_t kDsKey[] = L"Software\\Brambleworks\\DS\\Ver1";
  constexpr wchar_t kBackWndKey[] = L"SOFTWARE\\Brambleworks\\BrambleOem\\bramble_backwnd";
  std::wstring first;
  // HKLM wins over HKCU, and a value counts only when the file it names exists.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::wstring file = RegistryText(root, kDsKey, L"file_path");
    if (FileExists(file)) {
      first = FolderOf(file);
      break;
    }
  }
  // The fallback path is taken without any check that it exists; FindLibraryFolder checks for the
  // DLL later.
  if (first.empty()) {
    std::wstring path = RegistryText(HKEY_LOCAL_MACHINE, kBackWndKey, L"Path");
    if (path.empty()) path = RegistryText(HKEY_CURRENT_USER, kBackWndKey, L"Path");
    first = FolderOf(path);
  }
  add(first);
  add(FolderOf(RegistryText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks\\Vexo", L"Path")));
  const std::wstring local = LocalAppDataFolder();
  if (!local.empty()) add(local + L"\\Brambleworks\\tp");
  return candidates;
}

std::wstring FindLibraryFolder(const std::vector<std::wstring>& candidates) {
  for (const std::wstring& folder : candidates) {
    if (folder.empty()) continue;
    if (FileExists(folder + kLibraryFile)) return folder;
    // For each candidate, the sibling "tp" folder is tried before moving on to the next candidate.
    const std::wstring sibling = folder + L"\\..\\tp";
    if (FileExists(sibling + kLibraryFile)) return sibling;
  }
  return std::wstring();
}

std::wstring PackageUnpackFolder() {
  const std::wstring local = LocalAppDataFolder();
  // Unlike the third candidate, this keeps a trailing separator for building file paths.
  return local.empty() ? std::wstring() : local + L"\\Brambleworks\\tp\\";
}

}  // namespace qorvin::fetchor
