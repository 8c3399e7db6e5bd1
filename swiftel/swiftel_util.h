// Small file helpers that the flash hall component's source files share: a profile value as
// text, and the path helpers of path_util.h under the names these files take them by.
#pragma once

#include <windows.h>

#include <string>

#include "path_util.h"

namespace qorvin::flash {

using qorvin::FileExists;
using qorvin::FolderOf;

inline std::wstring ProfileString(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                                  const wchar_t* fallback) {
  std::wstring value(1024, L'\0');
  const DWORD n = GetPrivateProfileStringW(section, key, fallback, &value[0], static_cast<DWORD>(value.size()),
                                           file.c_str());
  value.resize(n);
  return value;
}

}  // namespace qorvin::flash
