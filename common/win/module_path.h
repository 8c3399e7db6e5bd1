// The file path and folder of the module (DLL or program) that holds a given address: how a
// component finds the files installed beside it, whichever program loaded it.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

// Full path of the module that holds `address` (a function or static of that module; the
// program's own path when the address lies in no module); empty on failure.
inline std::wstring ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    module = nullptr;
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

// Its folder with a trailing backslash; empty on failure.
inline std::wstring ModuleFolderOf(const void* address) {
  const std::wstring path = ModulePathOf(address);
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace qorvin
