// The class factory the frame hands out from DllGetClassObject: it creates one component class
// through that class's creation function and counts LockServer calls as module locks. A
// factory is itself a live object of the module while a client holds it.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include "com_object.h"

namespace qorvin {

// Creates an instance (aggregated when `outer` is given) and answers `riid`.
using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv) noexcept;

class CClassFactory final : public CComObjectBase, public IClassFactory {
 public:
  CClassFactory(IUnknown* outer, CreateFunction create) noexcept
      : CComObjectBase(outer), create_(create) {}

  QORVIN_DELEGATING_IUNKNOWN

  // Refuses aggregation (CLASS_E_NOAGGREGATION) unless the outer object asks for IUnknown.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 protected:
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept override;

 private:
  CreateFunction create_;
};

}  // namespace qorvin
