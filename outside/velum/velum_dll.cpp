// Velum.dll, our stand-in for the skinned UI engine: the exports, the class object and the
// engine object the launchers create through DllGetClassObject (never through the registry).
// The engine object is a thin COM shell over one SkinRuntime.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <new>

#include "result_macros.h"
#include "skin_runtime.h"
#include "velum_engine.h"
#include "velum_module.h"

namespace qorvin::velum {

namespace {

// The count starts at 1 for the creator. The constructor and destructor add to and take from the
// module count, so DllCanUnloadNow answers S_FALSE while any engine lives. The destructor is
// private, so only Release deletes.
class Engine final : public IVelumEngine {
 public:
  Engine() noexcept { ModuleAddRef(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IVelumEngine) return E_NOINTERFACE;
    *out = static_cast<IVelumEngine*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The value from the atomic decrement is returned, so refs_ is not read after delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP Initialize() override { return runtime_.Initialize(); }

  STDMETHODIMP LoadSkin(LPCWSTR skinPackage, LPCWSTR layoutFile) override {
    return runtime_.LoadSkin(skinPackage, layoutFile);
  }

  STDMETHODIMP Run(LONG* exitValue) override {
    const LONG value = runtime_.Run();
    // The exit value is optional; Run itself always reports S_OK.
    if (exitValue) *exitValue = value;
    return S_OK;
  }

  // SetBasePath may throw; the function-try-block hands any exception to CATCH_RETURN.
  STDMETHODIMP SetBasePath(LPCWSTR baseFolder) override try {
    runtime_.SetBasePath(baseFolder);
    return S_OK;
  }
  CATCH_RETURN()

 private:
  ~Engine() { ModuleRelease(); }

  std::atomic<ULONG> refs_{1};
  SkinRuntime runtime_;
};

class EngineFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // One static factory for the process: its references do not keep the module in use.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override try {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // nothrow new turns allocation failure into E_OUTOFMEMORY.
    Engine* engine = new (std::nothrow) Engine();
    if (!engine) return E_OUTOFMEMORY;
    const HRESULT hr = engine->QueryInterface(iid, out);
    // Drops the creation reference. If QueryInterface refused the iid, this takes the count to
    // zero and deletes the engine.
    engine->Release();
    return hr;
  }
  CATCH_RETURN()

  STDMETHODIMP LockServer(BOOL lock) override {
    // Locks share the module count with live engines.
    if (lock) {
      ModuleAddRef();
    } else {
      ModuleRelease();
    }
    return S_OK;
  }
};

EngineFactory g_factory;

}  // namespace

}  // namespace qorvin::velum

// Records the instance for ModuleInstance. Thread attach and detach calls are switched off because
// nothing here is per thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    qorvin::velum::SetModuleInstance(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) try {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the engine class is served, always by the one static factory.
  if (clsid != CLSID_VelumEngine) return CLASS_E_CLASSNOTAVAILABLE;
  return qorvin::velum::g_factory.QueryInterface(iid, out);
}
CATCH_RETURN()

STDAPI DllCanUnloadNow() { return qorvin::velum::ModuleInUse() ? S_FALSE : S_OK; }
