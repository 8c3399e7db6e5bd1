// Module handle, path, lock count and the cached type information of tabrix.dll.
#include "module.h"

#include <atomic>

#include "com_ptr.h"
#include "result_macros.h"
#include "tabrix.h"

namespace tabrix {
namespace {

HMODULE g_module = nullptr;
std::atomic<long> g_locks{0};

// The type library is loaded once per process, on the first thread that needs it; the type
// information objects of oleaut32 may be used from any thread.
INIT_ONCE g_typeInfoOnce = INIT_ONCE_STATIC_INIT;
HRESULT g_typeInfoResult = E_UNEXPECTED;
ITypeInfo* g_dispatchInfo = nullptr;   // owned; released by ReleaseModuleCaches
ITypeInfo* g_interfaceInfo = nullptr;  // owned; released by ReleaseModuleCaches

HRESULT LoadTypeInfo() noexcept {
  const std::wstring path = ModulePath();
  RETURN_HR_IF(E_FAIL, path.empty());
  qorvin::com_ptr<ITypeLib> library;
  RETURN_IF_FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()));
  qorvin::com_ptr<ITypeInfo> dispatchInfo;
  RETURN_IF_FAILED(library->GetTypeInfoOfGuid(IID_ITabrix, dispatchInfo.put()));
  // A dual interface is described twice; invoking goes through the v-table description.
  qorvin::com_ptr<ITypeInfo> interfaceInfo;
  HREFTYPE ref = 0;
  if (SUCCEEDED(dispatchInfo->GetRefTypeOfImplType(-1, &ref))) {
    RETURN_IF_FAILED(dispatchInfo->GetRefTypeInfo(ref, interfaceInfo.put()));
  } else {
    interfaceInfo = dispatchInfo;
  }
  g_dispatchInfo = dispatchInfo.detach();
  g_interfaceInfo = interfaceInfo.detach();
  return S_OK;
}

BOOL CALLBACK LoadTypeInfoOnce(INIT_ONCE*, void*, void**) noexcept {
  g_typeInfoResult = LoadTypeInfo();
  return TRUE;
}

HRESULT EnsureTypeInfo() noexcept {
  InitOnceExecuteOnce(&g_typeInfoOnce, LoadTypeInfoOnce, nullptr, nullptr);
  return g_typeInfoResult;
}

}  // namespace

void SetModuleHandle(HMODULE module) noexcept { g_module = module; }
HMODULE ModuleHandle() noexcept { return g_module; }

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(g_module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

std::wstring ModuleFolder() {
  std::wstring path = ModulePath();
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::wstring();
  path.resize(slash);
  return path;
}

void ModuleLock() noexcept { ++g_locks; }
void ModuleUnlock() noexcept { --g_locks; }
bool ModuleCanUnload() noexcept { return g_locks.load() == 0; }

HRESULT DispatchTypeInfo(ITypeInfo** info) noexcept {
  *info = nullptr;
  RETURN_IF_FAILED(EnsureTypeInfo());
  *info = g_dispatchInfo;
  return S_OK;
}

HRESULT InterfaceTypeInfo(ITypeInfo** info) noexcept {
  *info = nullptr;
  RETURN_IF_FAILED(EnsureTypeInfo());
  *info = g_interfaceInfo;
  return S_OK;
}

void ReleaseModuleCaches() noexcept {
  if (g_interfaceInfo) g_interfaceInfo->Release();
  if (g_dispatchInfo) g_dispatchInfo->Release();
  g_interfaceInfo = nullptr;
  g_dispatchInfo = nullptr;
}

}  // namespace tabrix
