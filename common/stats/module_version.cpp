// Version resources read with the version library; module paths grown until they fit.
#include "module_version.h"

#include <cstdio>
#include <vector>

namespace qorvin {
namespace {

bool FixedInfo(const std::wstring& path, VS_FIXEDFILEINFO* out) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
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
