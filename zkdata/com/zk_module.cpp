// The exports of zkdata.dll: the cached class factory of ZkData behind DllGetClassObject, the
// unload check, and registration entry points that refuse (the server is never registered;
// clients load it by path and call DllGetClassObject themselves).
#include <windows.h>

#include <new>

#include "result_macros.h"
#include "zk_object.h"

namespace zk::com {
namespace {

// One factory for the life of the module. References that clients hold on it keep the module
// loaded, like server locks.
class ZkDataFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    ModuleLock();
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    ModuleUnlock();
    return 1;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    return CZkData::Create(outer, riid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ModuleLock();
    else
      ModuleUnlock();
    return S_OK;
  }
};

ZkDataFactory g_factory;

}  // namespace
}  // namespace zk::com

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    zk::com::SetModuleInstance(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded with FreeLibrary (not at process end): give the type information back.
    zk::com::ReleaseTypeInfo();
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_ZkData) return CLASS_E_CLASSNOTAVAILABLE;
  return zk::com::g_factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return zk::com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return E_NOTIMPL; }

STDAPI DllUnregisterServer() { return E_NOTIMPL; }

}  // extern "C"
