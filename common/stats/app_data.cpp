// GetAppDataFolder over the shell's folder lookup.
#include "app_data.h"

#include <windows.h>
#include <shlobj.h>

namespace qorvin {

// Unlike LocalAppDataFolder, this asks without CSIDL_FLAG_CREATE, so a missing folder is not
// created; both '\' and '/' are cut from the end.
std::wstring GetAppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
  std::wstring folder(path);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

}  // namespace qorvin
