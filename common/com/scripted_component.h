// The frame every scripted component is built on: one COM object with the component's dual
// dispatch interface (whose one method is `call`), the connection point container with the one
// connection point of its source dispinterface (whose one method is `Notify`), and
// IProvideClassInfo2. IDispatch is answered from the type library embedded in the module;
// `call` dispatches through the component's `MethodMap`. The components differ only by their
// identities and method tables, and by the call style: the flash game hall answers unknown
// names with an "ErroMethod" event instead of S_FALSE.
//
// A component class derives as
//   class CMyComponent : public CScriptedComponent<CMyComponent, IMyInterface[, CallStyle]>
// and provides
//   static constexpr const IID* kInterfaceIid, kEventsIid; static constexpr const CLSID* kClassId;
//   static MethodMap<CMyComponent>::Table MethodTable() noexcept;
// and optionally HRESULT OnFinalConstruct() noexcept (its own set-up after the map is filled)
// and HRESULT QueryExtraInterface(REFIID, void**) noexcept (further interfaces).
//
// Threading: the objects are apartment-bound (no threading model is registered); every method
// runs on the thread of the apartment that created the object, and so does Notify unless a
// component says otherwise.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <oaidl.h>
#include <oleauto.h>

#include "com_object.h"
#include "com_ptr.h"
#include "connection_point.h"
#include "method_map.h"
#include "result_macros.h"
#include "type_info_cache.h"

namespace qorvin {

enum class CallStyle {
  // Unknown name: S_FALSE, result untouched. Null name: E_INVALIDARG. Known name: the
  // handler's HRESULT.
  Standard,
  // Result first set to VT_EMPTY. Null name taken as empty. Unknown name: Notify("ErroMethod")
  // and S_OK. Known name: S_OK whatever the handler returns.
  FlashHall,
};

template <class Derived, class Interface, CallStyle Style = CallStyle::Standard>
class CScriptedComponent : public CComObjectBase,
                           public Interface,
                           public IConnectionPointContainer,
                           public IProvideClassInfo2 {
 public:
  using Methods = MethodMap<Derived>;
  using Row = typename Methods::Row;

  explicit CScriptedComponent(IUnknown* outer) noexcept
      : CComObjectBase(outer), point_(static_cast<IConnectionPointContainer*>(this), *Derived::kEventsIid) {}

  QORVIN_DELEGATING_IUNKNOWN

  // Fills the method map with the component's whole table, then runs the component's set-up.
  HRESULT FinalConstruct() noexcept override {
    RETURN_IF_FAILED(methods_.Fill(Derived::MethodTable()));
    return static_cast<Derived*>(this)->OnFinalConstruct();
  }

  // IDispatch, over the embedded type library.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return CTypeInfoCache::Instance().GetTypeInfo(*Derived::kInterfaceIid, info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count > 0 && (!names || !ids)) return E_POINTER;
    com_ptr<ITypeInfo> info;
    RETURN_IF_FAILED(CTypeInfoCache::Instance().GetTypeInfo(*Derived::kInterfaceIid, info.put()));
    return DispGetIDsOfNames(info.get(), names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!params) return E_POINTER;
    com_ptr<ITypeInfo> info;
    RETURN_IF_FAILED(CTypeInfoCache::Instance().GetTypeInfo(*Derived::kInterfaceIid, info.put()));
    return DispInvoke(static_cast<Interface*>(this), info.get(), id, flags, params, result, exception, argError);
  }

  // The one automation method. `param1` and `param2` belong to the caller.
  STDMETHODIMP call(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) override try {
    typename Methods::Handler handler = nullptr;
    if constexpr (Style == CallStyle::Standard) {
      if (!method) return E_INVALIDARG;
      const HRESULT found = methods_.Find(method, &handler);
      if (found != S_OK) return found;  // S_FALSE: unknown name, result untouched
      return (static_cast<Derived*>(this)->*handler)(param1, param2, result);
    } else {
      if (result) VariantInit(result);
      RETURN_IF_FAILED(methods_.Find(method, &handler));  // a null name is looked up as empty
      if (!handler) {
        (void)Notify(L"ErroMethod");
        return S_OK;
      }
      (void)(static_cast<Derived*>(this)->*handler)(param1, param2, result);
      return S_OK;
    }
  }
  CATCH_RETURN()

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return EnumConnectionPointsOf(&point_, points);
  }
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    return FindConnectionPointOf(&point_, riid, point);
  }

  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return CTypeInfoCache::Instance().GetTypeInfo(*Derived::kClassId, info);
  }
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = *Derived::kEventsIid;
    return S_OK;
  }

 protected:
  // Raises Notify(event, param1, param2) to every connected sink; a null param is VT_EMPTY.
  // Returns the last sink's HRESULT, which callers usually ignore.
  HRESULT Notify(const wchar_t* event, const VARIANT* param1 = nullptr, const VARIANT* param2 = nullptr) noexcept {
    return point_.RaiseNotify(event, param1, param2);
  }

  // Defaults of the component's hooks.
  HRESULT OnFinalConstruct() noexcept { return S_OK; }
  HRESULT QueryExtraInterface(REFIID, void**) noexcept { return E_NOINTERFACE; }

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept override {
    using Self = CScriptedComponent;
    static const InterfaceEntry<Self> kInterfaces[] = {
        QORVIN_INTERFACE_ENTRY_IID(Self, *Derived::kInterfaceIid, Interface),
        QORVIN_INTERFACE_ENTRY_IID(Self, IID_IDispatch, Interface),
        QORVIN_INTERFACE_ENTRY(Self, IConnectionPointContainer),
        QORVIN_INTERFACE_ENTRY(Self, IProvideClassInfo),
        QORVIN_INTERFACE_ENTRY(Self, IProvideClassInfo2),
    };
    const HRESULT hr = QueryInterfaceFromTable(this, kInterfaces, riid, ppv);
    if (hr != E_NOINTERFACE) return hr;
    return static_cast<Derived*>(this)->QueryExtraInterface(riid, ppv);
  }

 private:
  Methods methods_;
  CConnectionPoint point_;
};

}  // namespace qorvin
