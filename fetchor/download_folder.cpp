// The download engine's own places and names (see download_folder.h).
#include "download_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "path_util.h"

namespace qorvin::fetchor {

// Searches for the last '/' only, so a query after it stays in the segment: "a/b.zip?x=1" gives
// "b.zip?x=1", and a URL with no '/' comes back whole.
std::wstring LastUrlSegment(const std::wstring& url) {
  const size_t slash = url.rfind(L'/');
  return slash == std::wstring::npos ? url : url.substr(slash + 1);
}

std::wstring DownloadFolder() {
  wchar_t appData[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE has the shell create the folder when missing; a failed lookup yields "" so
  // callers treat the place as unknown.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                              SHGFP_TYPE_CURRENT, appData))) {
    return std::wstring();
  }
  std::wstring folder(appData);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  if (folder.empty()) return std::wstring();
  folder += L"\\Nimbra";
  EnsureFolderTree(folder);
  // The trailing backslash lets callers append a bare file name.
  return folder + L"\\";
}

}  // namespace qorvin::fetchor
