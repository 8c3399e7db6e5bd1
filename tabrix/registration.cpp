// Registry rows and type library registration of tabrix.dll.
#include "registration.h"

#include <oleauto.h>

#include <iterator>

#include "com_ptr.h"
#include "module.h"
#include "result_macros.h"
#include "tabrix.h"
#include "unique_handle.h"

namespace tabrix {
namespace {

#define TABRIX_CLSID L"{94F08BE3-0B70-4AE1-8596-CF5F1506DB47}"
#define DATACENTER_CLSID L"{94F08BE4-0B70-4AE1-8596-CF5F1506DB48}"
#define TABRIX_LIBID L"{D1A8D2E8-D6F4-463B-A9F7-417D4F0D2D8E}"
#define TABRIX_APPID L"{F64ABA9D-199F-4B8B-94D6-20F4000387FD}"

// Parents come before their children, so removal in reverse order meets children first.
constexpr RegistryRow kRows[] = {
    {L"AppID\\" TABRIX_APPID, nullptr, L"tabrix"},

    {L"Tabrix.Tabrix.1", nullptr, L"Tabrix Class"},
    {L"Tabrix.Tabrix.1\\CLSID", nullptr, TABRIX_CLSID},
    {L"Tabrix.Tabrix", nullptr, L"Tabrix Class"},
    {L"Tabrix.Tabrix\\CLSID", nullptr, TABRIX_CLSID},
    {L"Tabrix.Tabrix\\CurVer", nullptr, L"Tabrix.Tabrix.1"},
    {L"CLSID\\" TABRIX_CLSID, nullptr, L"Tabrix Class"},
    {L"CLSID\\" TABRIX_CLSID, L"AppID", TABRIX_APPID},
    {L"CLSID\\" TABRIX_CLSID L"\\ProgID", nullptr, L"Tabrix.Tabrix.1"},
    {L"CLSID\\" TABRIX_CLSID L"\\VersionIndependentProgID", nullptr, L"Tabrix.Tabrix"},
    {L"CLSID\\" TABRIX_CLSID L"\\Programmable", nullptr, nullptr},
    {L"CLSID\\" TABRIX_CLSID L"\\InprocServer32", nullptr, L"%MODULE%"},
    {L"CLSID\\" TABRIX_CLSID L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {L"CLSID\\" TABRIX_CLSID L"\\TypeLib", nullptr, TABRIX_LIBID},

    {L"Tabrix.DataCenter.1", nullptr, L"DataCenter Class"},
    {L"Tabrix.DataCenter.1\\CLSID", nullptr, DATACENTER_CLSID},
    {L"Tabrix.DataCenter", nullptr, L"DataCenter Class"},
    {L"Tabrix.DataCenter\\CLSID", nullptr, DATACENTER_CLSID},
    {L"Tabrix.DataCenter\\CurVer", nullptr, L"Tabrix.DataCenter.1"},
    {L"CLSID\\" DATACENTER_CLSID, nullptr, L"DataCenter Class"},
    {L"CLSID\\" DATACENTER_CLSID, L"AppID", TABRIX_APPID},
    {L"CLSID\\" DATACENTER_CLSID L"\\ProgID", nullptr, L"Tabrix.DataCenter.1"},
    {L"CLSID\\" DATACENTER_CLSID L"\\VersionIndependentProgID", nullptr, L"Tabrix.DataCenter"},
    {L"CLSID\\" DATACENTER_CLSID L"\\Programmable", nullptr, nullptr},
    {L"CLSID\\" DATACENTER_CLSID L"\\InprocServer32", nullptr, L"%MODULE%"},
    {L"CLSID\\" DATACENTER_CLSID L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {L"CLSID\\" DATACENTER_CLSID L"\\TypeLib", nullptr, TABRIX_LIBID},
};

#if defined(_WIN64)
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

HRESULT FromWin32(LSTATUS status) noexcept { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

bool KeyIsEmpty(HKEY key) noexcept {
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return subkeys == 0 && values == 0;
}

}  // namespace

HRESULT ApplyRows(const RegistryRow* rows, size_t count, const std::wstring& module) noexcept {
  for (size_t i = 0; i < count; ++i) {
    const RegistryRow& row = rows[i];
    qorvin::unique_hkey key;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, row.key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS && row.value) {
      const std::wstring_view text = std::wstring_view(row.value) == L"%MODULE%"
                                         ? std::wstring_view(module)
                                         : std::wstring_view(row.value);
      status = RegSetValueExW(key.get(), row.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS) {
      RemoveRows(rows, i + 1);
      return FromWin32(status);
    }
  }
  return S_OK;
}

HRESULT RemoveRows(const RegistryRow* rows, size_t count) noexcept {
  HRESULT result = S_OK;
  for (size_t i = count; i-- > 0;) {
    const RegistryRow& row = rows[i];
    qorvin::unique_hkey key;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, row.key, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.put());
    if (status == ERROR_FILE_NOT_FOUND) continue;
    if (status != ERROR_SUCCESS) {
      result = FromWin32(status);
      continue;
    }
    if (row.value) {
      status = RegDeleteValueW(key.get(), row.name);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) result = FromWin32(status);
    }
    const bool empty = KeyIsEmpty(key.get());
    key.reset();
    if (empty) {
      status = RegDeleteKeyW(HKEY_CLASSES_ROOT, row.key);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) result = FromWin32(status);
    }
  }
  return result;
}

HRESULT RegisterServer() noexcept {
  try {
    std::wstring module = ModulePath();
    RETURN_HR_IF(E_FAIL, module.empty());
    RETURN_IF_FAILED(ApplyRows(kRows, std::size(kRows), module));
    qorvin::com_ptr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, library.put());
    if (SUCCEEDED(hr)) {
      std::wstring folder = ModuleFolder();
      hr = RegisterTypeLib(library.get(), &module[0], folder.empty() ? nullptr : &folder[0]);
    }
    if (FAILED(hr)) {
      RemoveRows(kRows, std::size(kRows));
      return hr;
    }
    return S_OK;
  }
  CATCH_RETURN()
}

HRESULT UnregisterServer() noexcept {
  // The type library may already be gone; what matters is that nothing of ours stays behind.
  UnRegisterTypeLib(LIBID_TabrixLib, 1, 0, LANG_NEUTRAL, kSysKind);
  return RemoveRows(kRows, std::size(kRows));
}

}  // namespace tabrix
