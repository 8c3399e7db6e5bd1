// The frame's class factory.
#include "class_factory.h"

namespace qorvin {

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return create_(outer, riid, ppv);
}

// Each LockServer(TRUE) holds a module lock until a matching LockServer(FALSE) gives it back.
STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    CComponentModule::Instance().Lock();
  } else {
    CComponentModule::Instance().Unlock();
  }
  return S_OK;
}

// Only IClassFactory is listed here; IUnknown is answered by the inner unknown before this table
// is consulted.
HRESULT CClassFactory::InternalQueryInterface(REFIID riid, void** ppv) noexcept {
  static const InterfaceEntry<CClassFactory> kInterfaces[] = {
      QORVIN_INTERFACE_ENTRY(CClassFactory, IClassFactory),
  };
  return QueryInterfaceFromTable(this, kInterfaces, riid, ppv);
}

}  // namespace qorvin
