// "MD.cfg", the game box's settings file beside the host program: the skin's free settings in
// section "Setting" (GETCONFIG, SETCONFIG), the store folder (OPENINSTALLFOLDER).
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "lumora_core.h"

namespace qorvin {
namespace {

// A BSTR parameter as text; a null BSTR is the empty string.
std::wstring Text(const VARIANT& v) { return V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))).c_str() : L""; }

}  // namespace

std::wstring CLumoraCore::ConfigPath() const {
  if (!configPath_.empty()) return configPath_;
  wchar_t program[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
  wchar_t config[MAX_PATH] = {};
  if (n == 0 || n >= MAX_PATH || !PathCombineW(config, program, L"..\\MD.cfg")) return std::wstring();
  return config;
}

std::wstring CLumoraCore::ReadConfig(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
                                     DWORD size) const {
  const std::wstring path = ConfigPath();
  std::wstring buffer(size, L'\0');
  if (path.empty()) return fallback;
  const DWORD n = GetPrivateProfileStringW(section, key, fallback, &buffer[0], size, path.c_str());
  buffer.resize(n < size ? n : 0);
  return buffer;
}

HRESULT CLumoraCore::GetConfig(const VARIANT& p1, const VARIANT& p2, VARIANT* result) try {
  if (V_VT(&p1) != VT_BSTR || V_VT(&p2) != VT_BSTR || !result) return E_INVALIDARG;
  const std::wstring key = Text(p1);
  const std::wstring fallback = Text(p2);
  // An empty key would list the section's key names instead of reading a value.
  const std::wstring value = key.empty() ? fallback.substr(0, MAX_PATH - 1)
                                         : ReadConfig(L"Setting", key.c_str(), fallback.c_str(), MAX_PATH);
  unique_variant answer;
  RETURN_IF_FAILED(answer.set_bstr(value));
  answer.move_to(result);
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::SetConfig(const VARIANT& p1, const VARIANT& p2, VARIANT*) try {
  if (V_VT(&p1) != VT_BSTR || V_VT(&p2) != VT_BSTR) return E_INVALIDARG;
  const std::wstring key = Text(p1);
  // An empty key would delete the whole section, a null value the key: neither is a write.
  if (key.empty()) return E_INVALIDARG;
  const std::wstring path = ConfigPath();
  if (path.empty()) return E_FAIL;
  if (!WritePrivateProfileStringW(L"Setting", key.c_str(), Text(p2).c_str(), path.c_str()))
    return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::OpenInstallFolder(const VARIANT&, const VARIANT&, VARIANT*) try {
  std::wstring folder = ReadConfig(L"Setting", L"StorePath", L"", MAX_PATH);
  // No store folder yet: nothing to open (a lone backslash would name the drive's root).
  if (folder.empty()) return S_FALSE;
  if (folder.back() != L'\\') folder += L'\\';
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return S_FALSE;
  ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
