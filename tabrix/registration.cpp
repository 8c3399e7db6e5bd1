// Registry rows and type library registration of tabrix.dll.
#include "registration.h"

#include <oleauto.h>

#include "com_ptr.h"
#include "module.h"
#include "registry_rows.h"
#include "result_macros.h"
#include "tabrix.h"

namespace tabrix {
namespace {

// Adjacent string literals join these GUIDs into the row keys, for example
// "CLSID\\{...}\\InprocServer32".
#define TABRIX_CLSID L"{94F08BE3-0B70-4AE1-8596-CF5F1506DB47}"
#define DATACENTER_CLSID L"{94F08BE4-0B70-4AE1-8596-CF5F1506DB48}"
#define TABRIX_LIBID L"{D1A8D2E8-D6F4-463B-A9F7-417D4F0D2D8E}"
#define TABRIX_APPID L"{F64ABA9D-199F-4B8B-94D6-20F4000387FD}"

// Parents come before their children, so removal in reverse order meets children first.
constexpr qorvin::RegistryRow kRows[] = {
    {L"AppID\\" TABRIX_APPID, nullptr, L"tabrix", false},

    {L"Tabrix.Tabrix.1", nullptr, L"Tabrix Class", false},
    {L"Tabrix.Tabrix.1\\CLSID", nullptr, TABRIX_CLSID, false},
    {L"Tabrix.Tabrix", nullptr, L"Tabrix Class", false},
    {L"Tabrix.Tabrix\\CLSID", nullptr, TABRIX_CLSID, false},
    {L"Tabrix.Tabrix\\CurVer", nullptr, L"Tabrix.Tabrix.1", false},
    {L"CLSID\\" TABRIX_CLSID, nullptr, L"Tabrix Class", false},
    {L"CLSID\\" TABRIX_CLSID, L"AppID", TABRIX_APPID, false},
    {L"CLSID\\" TABRIX_CLSID L"\\ProgID", nullptr, L"Tabrix.Tabrix.1", false},
    {L"CLSID\\" TABRIX_CLSID L"\\VersionIndependentProgID", nullptr, L"Tabrix.Tabrix", false},
    {L"CLSID\\" TABRIX_CLSID L"\\Programmable", nullptr, nullptr, false},
    {L"CLSID\\" TABRIX_CLSID L"\\InprocServer32", nullptr, L"%MODULE%", false},
    {L"CLSID\\" TABRIX_CLSID L"\\InprocServer32", L"ThreadingModel", L"Apartment", false},
    {L"CLSID\\" TABRIX_CLSID L"\\TypeLib", nullptr, TABRIX_LIBID, false},

    {L"Tabrix.DataCenter.1", nullptr, L"DataCenter Class", false},
    {L"Tabrix.DataCenter.1\\CLSID", nullptr, DATACENTER_CLSID, false},
    {L"Tabrix.DataCenter", nullptr, L"DataCenter Class", false},
    {L"Tabrix.DataCenter\\CLSID", nullptr, DATACENTER_CLSID, false},
    {L"Tabrix.DataCenter\\CurVer", nullptr, L"Tabrix.DataCenter.1", false},
    {L"CLSID\\" DATACENTER_CLSID, nullptr, L"DataCenter Class", false},
    {L"CLSID\\" DATACENTER_CLSID, L"AppID", TABRIX_APPID, false},
    {L"CLSID\\" DATACENTER_CLSID L"\\ProgID", nullptr, L"Tabrix.DataCenter.1", false},
    {L"CLSID\\" DATACENTER_CLSID L"\\VersionIndependentProgID", nullptr, L"Tabrix.DataCenter", false},
    {L"CLSID\\" DATACENTER_CLSID L"\\Programmable", nullptr, nullptr, false},
    {L"CLSID\\" DATACENTER_CLSID L"\\InprocServer32", nullptr, L"%MODULE%", false},
    {L"CLSID\\" DATACENTER_CLSID L"\\InprocServer32", L"ThreadingModel", L"Apartment", false},
    {L"CLSID\\" DATACENTER_CLSID L"\\TypeLib", nullptr, TABRIX_LIBID, false},
};

#if defined(_WIN64)
// UnRegisterTypeLib needs the SYSKIND under which this build registered the library: win64 for a
// 64-bit DLL, win32 for a 32-bit one.
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

// The rows bound to this module's path.
HRESULT BoundRows(qorvin::CRegistryRows* rows) {
  // The path fills the %MODULE% value of both InprocServer32 rows. An empty path would register a
  // server that cannot be found, so the call fails with E_FAIL instead.
  const std::wstring module = ModulePath();
  RETURN_HR_IF(E_FAIL, module.empty());
  // Binds the MODULE placeholder to the path. Unregistering rebuilds the same rows so that Remove
  // meets what Apply wrote.
  return rows->Add(kRows, {{L"MODULE", module}});
}

}  // namespace

HRESULT RegisterServer() noexcept {
  try {
    qorvin::CRegistryRows rows;
    RETURN_IF_FAILED(BoundRows(&rows));
    // The rows go in first and the type library second. A failure in any step reaches the rollback
    // below.
    HRESULT hr = rows.Apply(HKEY_CLASSES_ROOT);
    if (SUCCEEDED(hr)) {
      std::wstring module = ModulePath();
      qorvin::com_ptr<ITypeLib> library;
      hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, library.put());
      if (SUCCEEDED(hr)) {
        std::wstring folder = ModuleFolder();
        // RegisterTypeLib takes non-const strings, hence &module[0]. The help directory is null
        // when the path has no folder part.
        hr = RegisterTypeLib(library.get(), &module[0], folder.empty() ? nullptr : &folder[0]);
      }
    }
    // Rolls back the rows so that a failed registration leaves none of them behind. Remove's own
    // result is ignored so the caller sees the first error.
    if (FAILED(hr)) {
      (void)rows.Remove(HKEY_CLASSES_ROOT);
      return hr;
    }
    return S_OK;
  }
  CATCH_RETURN()
}

HRESULT UnregisterServer() noexcept {
  try {
    // The type library may already be gone; what matters is that nothing of ours stays behind.
    UnRegisterTypeLib(LIBID_TabrixLib, 1, 0, LANG_NEUTRAL, kSysKind);
    qorvin::CRegistryRows rows;
    RETURN_IF_FAILED(BoundRows(&rows));
    return rows.Remove(HKEY_CLASSES_ROOT);
  }
  CATCH_RETURN()
}

}  // namespace tabrix
