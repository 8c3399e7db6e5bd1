// Small operations of the core that belong to no manager: its version text, loading a library
// for the skin, trimming the working set, and the download engine's speed limits.
#include <windows.h>
#include <psapi.h>
#include <shlwapi.h>

#include "lumora_core.h"
#include "module_version.h"

namespace qorvin {

std::wstring CLumoraCore::CoreVersion() const {
  // Read once: statistics carry it on every request and must stay cheap to queue.
  static const std::wstring version = [] {
    std::wstring text;
    if (!GetModuleProductVersion(ModulePathOf(reinterpret_cast<const void*>(&CLumoraCore::MethodTable)), &text))
      text.clear();
    return text;
  }();
  return version;
}

HRESULT CLumoraCore::GetVersionString(const VARIANT&, const VARIANT&, VARIANT* result) try {
  unique_variant answer;
  RETURN_IF_FAILED(answer.set_bstr(CoreVersion()));
  answer.move_to(result);
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::LoadDll(const VARIANT& p1, const VARIANT&, VARIANT*) try {
  if (V_VT(&p1) != VT_BSTR) return E_INVALIDARG;
  // A library that cannot be loaded is not an error of the call: the skin's script would see
  // an exception. It answers S_FALSE, "not done", as a folder that is missing does.
  const std::wstring path = V_BSTR(&p1) ? V_BSTR(&p1) : L"";
  if (path.empty()) return S_FALSE;
  std::wstring full = path;
  if (PathIsRelativeW(path.c_str())) {
    // Combined onto the host program's file path as onto a folder: "..\x.dll" names a file in
    // the program's own folder.
    wchar_t program[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return S_FALSE;
    wchar_t combined[MAX_PATH] = {};
    if (!PathCombineW(combined, program, path.c_str())) return S_FALSE;
    full = combined;
  }
  // Loaded for the life of the process: never freed.
  return LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) ? S_OK : S_FALSE;
}
CATCH_RETURN()

HRESULT CLumoraCore::RelocateMemory(const VARIANT&, const VARIANT&, VARIANT*) {
  SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
  return S_OK;
}

HRESULT CLumoraCore::SetSpeedLimit(const VARIANT& p1, const VARIANT& p2, VARIANT*) {
  if (V_VT(&p1) != VT_I4 || V_VT(&p2) != VT_I4) return E_INVALIDARG;
  CFileDownloadManager::SetDownloadSpeedLimit(static_cast<unsigned long>(V_I4(&p1)));
  CFileDownloadManager::SetUploadSpeedLimit(static_cast<unsigned long>(V_I4(&p2)));
  return S_OK;
}

}  // namespace qorvin
