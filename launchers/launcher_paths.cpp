// Path building for the launchers; see launcher_paths.h.
#include "launcher_paths.h"

#include <shlwapi.h>

#include <cwchar>

namespace qorvin::launcher {

bool GetExecutablePath(PathBuffer& out) noexcept {
  ZeroMemory(out, sizeof(out));
  const DWORD length = GetModuleFileNameW(nullptr, out, MAX_PATH);
  // A full buffer means the name was cut short; a cut path would name some other file.
  if (length == 0 || length >= MAX_PATH) {
    ZeroMemory(out, sizeof(out));
    return false;
  }
  return true;
}

bool JoinPath(const wchar_t* base, const wchar_t* relative, PathBuffer& out) noexcept {
  ZeroMemory(out, sizeof(out));
  return PathCombineW(out, base, relative) != nullptr;
}

bool AppendToPath(PathBuffer& inOut, const wchar_t* name) noexcept {
  const size_t used = wcsnlen(inOut, MAX_PATH);
  const size_t extra = wcslen(name);
  if (used >= MAX_PATH || extra >= MAX_PATH - used) return false;
  wmemcpy(inOut + used, name, extra + 1);
  return true;
}

}  // namespace qorvin::launcher
