// Version resources read with the version library; module paths grown until they fit. The
// version library is loaded from the system folder when first needed rather than imported: an
// imported library that is not one of the system's known DLLs is looked for beside the program
// first, and some programs that read versions (the uninstaller) run elevated.
#include "module_version.h"

#include <cstdio>
#include <vector>

namespace qorvin {
namespace {

struct VersionLibrary {
  using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  SizeFunction size = nullptr;
  InfoFunction info = nullptr;
  QueryFunction query = nullptr;
};

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once and kept for the life of the process.
const VersionLibrary& Version() {
  static const VersionLibrary library = [] {
    VersionLibrary found;
    HMODULE module = LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return found;
    found.size = Find<VersionLibrary::SizeFunction>(module, "GetFileVersionInfoSizeW");
    found.info = Find<VersionLibrary::InfoFunction>(module, "GetFileVersionInfoW");
    found.query = Find<VersionLibrary::QueryFunction>(module, "VerQueryValueW");
    return found;
  }();
  return library;
}

bool FixedInfo(const std::wstring& path, VS_FIXEDFILEINFO* out) {
  const VersionLibrary& version = Version();
  if (!version.size || !version.info || !version.query) return false;
  DWORD ignored = 0;
  const DWORD size = version.size(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!version.info(path.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!version.query(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  *out = *info;
  return true;
}

std::wstring Dotted(DWORD ms, DWORD ls) {
  wchar_t text[64];
  swprintf(text, 64, L"%d.%d.%d.%d", static_cast<int>(HIWORD(ms)), static_cast<int>(LOWORD(ms)),
           static_cast<int>(HIWORD(ls)), static_cast<int>(LOWORD(ls)));
  return text;
}

}  // namespace

bool GetModuleProductVersion(const std::wstring& path, std::wstring* text) try {
  VS_FIXEDFILEINFO info;
  if (!FixedInfo(path, &info)) return false;
  *text = Dotted(info.dwProductVersionMS, info.dwProductVersionLS);
  return true;
} catch (...) {
  return false;
}

bool GetModuleFileVersion(const std::wstring& path, std::wstring* text) try {
  VS_FIXEDFILEINFO info;
  if (!FixedInfo(path, &info)) return false;
  *text = Dotted(info.dwFileVersionMS, info.dwFileVersionLS);
  return true;
} catch (...) {
  return false;
}

}  // namespace qorvin
