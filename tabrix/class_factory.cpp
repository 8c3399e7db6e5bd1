// Class objects of tabrix.dll. Both live as long as the DLL; references to them keep it loaded.
#include "class_factory.h"

#include "module.h"
#include "result_macros.h"
#include "tabrix.h"
#include "tabrix_objects.h"

namespace tabrix {
namespace {

class FactoryBase : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ModuleLock();
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ModuleUnlock();
    return 1;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ModuleLock();
    } else {
      ModuleUnlock();
    }
    return S_OK;
  }
};

// Tabrix: every request makes a new object; aggregation is allowed.
class TabrixFactory final : public FactoryBase {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    return CTabrix::Create(outer, riid, object);
  }
};

// DataCenter: one object per process, made by the first request. A failed creation is
// remembered and returned to every later request.
class DataCenterFactory final : public FactoryBase {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    AcquireSRWLockExclusive(&lock_);
    if (!attempted_) {
      attempted_ = true;
      result_ = CDataCenter::Create(&instance_);
    }
    const HRESULT result = result_;
    CDataCenter* instance = instance_;
    ReleaseSRWLockExclusive(&lock_);
    RETURN_IF_FAILED(result);
    return instance->QueryInterface(riid, object);
  }

  void Drop() noexcept {
    AcquireSRWLockExclusive(&lock_);
    CDataCenter* instance = instance_;
    instance_ = nullptr;
    attempted_ = false;
    ReleaseSRWLockExclusive(&lock_);
    if (instance) instance->ReleaseCreatorReference();
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool attempted_ = false;         // guarded by lock_
  HRESULT result_ = E_UNEXPECTED;  // guarded by lock_
  CDataCenter* instance_ = nullptr;  // guarded by lock_; holds the creator reference
};

TabrixFactory g_tabrixFactory;
DataCenterFactory g_dataCenterFactory;

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == CLSID_Tabrix) return g_tabrixFactory.QueryInterface(riid, object);
  if (clsid == CLSID_DataCenter) return g_dataCenterFactory.QueryInterface(riid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT GetDataCenter(IDispatch** dataCenter) noexcept {
  *dataCenter = nullptr;
  IClassFactory* factory = nullptr;
  RETURN_IF_FAILED(GetClassObject(CLSID_DataCenter, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  const HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(dataCenter));
  factory->Release();
  return hr;
}

void ReleaseDataCenter() noexcept { g_dataCenterFactory.Drop(); }

}  // namespace tabrix
