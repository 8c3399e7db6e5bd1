// The base of every COM object of the component frame. It owns the reference count, holds a
// module lock for as long as the object lives (so DllCanUnloadNow sees it), and supports
// aggregation: the object has a separate non-delegating IUnknown, and the IUnknown methods of
// all its interfaces forward to the controlling unknown (the outer object when aggregated, the
// inner one otherwise). QueryInterface answers from a table of the object's interfaces.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <cstddef>
#include <new>

#include "component_module.h"
#include "result_macros.h"

namespace qorvin {

// One row of an object's interface table: the interface and how to reach it from the object.
template <class T>
struct InterfaceEntry {
  const IID* iid;
  void* (*cast)(T* object) noexcept;
};

// A row answering `iid` with the object seen as `Iface` (or as `Via`, where two bases both
// derive from the interface, e.g. IDispatch through a dual interface).
#define QORVIN_INTERFACE_ENTRY_IID(Class, iid, Via)                                     \
  ::qorvin::InterfaceEntry<Class> {                                                     \
    &(iid), [](Class* object) noexcept -> void* { return static_cast<Via*>(object); }   \
  }
#define QORVIN_INTERFACE_ENTRY(Class, Iface) QORVIN_INTERFACE_ENTRY_IID(Class, __uuidof(Iface), Iface)

// Looks `riid` up in `table`; on a hit stores the interface and adds a reference through it
// (which reaches the controlling unknown).
template <class T, size_t N>
HRESULT QueryInterfaceFromTable(T* object, const InterfaceEntry<T> (&table)[N], REFIID riid,
                                void** ppv) noexcept {
  for (const auto& entry : table) {
    if (IsEqualIID(riid, *entry.iid)) {
      auto* unknown = static_cast<IUnknown*>(entry.cast(object));
      unknown->AddRef();
      *ppv = unknown;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

class CComObjectBase {
 public:
  CComObjectBase(const CComObjectBase&) = delete;
  CComObjectBase& operator=(const CComObjectBase&) = delete;

  // The non-delegating IUnknown: what an aggregating outer object holds, and what creation uses.
  IUnknown* InnerUnknown() noexcept { return &inner_; }

  // Second construction step, run once after the constructor and before the object is handed
  // out. A failure destroys the object.
  virtual HRESULT FinalConstruct() noexcept { return S_OK; }

 protected:
  // `outer` is the controlling unknown when the object is created aggregated, else null. It is
  // not referenced: the outer object owns this one.
  explicit CComObjectBase(IUnknown* outer) noexcept
      : inner_(this), controlling_(outer ? outer : &inner_) {
    CComponentModule::Instance().Lock();
  }
  virtual ~CComObjectBase() { CComponentModule::Instance().Unlock(); }

  // The object's interfaces other than IUnknown; adds a reference to what it returns.
  virtual HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept = 0;

  IUnknown* ControllingUnknown() const noexcept { return controlling_; }

  // Runs when the last reference goes. An object that can be released on a thread that must
  // not destroy it overrides this to destroy itself elsewhere.
  virtual void DestroySelf() noexcept { delete this; }

 private:
  class CInnerUnknown final : public IUnknown {
   public:
    explicit CInnerUnknown(CComObjectBase* owner) noexcept : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (IsEqualIID(riid, IID_IUnknown)) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
      }
      return owner_->InternalQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
      const LONG refs = InterlockedDecrement(&refs_);
      if (refs == 0) owner_->DestroySelf();
      return static_cast<ULONG>(refs);
    }

   private:
    CComObjectBase* owner_;
    volatile LONG refs_ = 1;  // the creation reference, dropped by CreateComObject
  };

  CInnerUnknown inner_;
  IUnknown* controlling_;
};

// Puts the delegating IUnknown into the most derived class: one override serves every
// interface base.
#define QORVIN_DELEGATING_IUNKNOWN                                            \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {             \
    return ControllingUnknown()->QueryInterface(riid, ppv);                   \
  }                                                                           \
  STDMETHODIMP_(ULONG) AddRef() override { return ControllingUnknown()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return ControllingUnknown()->Release(); }

// Creates a T (constructed from `outer` and `args`), runs FinalConstruct and answers `riid`.
// Aggregation is accepted only when the outer object asks for IUnknown, as COM requires.
template <class T, class... Args>
HRESULT CreateComObject(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) noexcept try {
  RETURN_HR_IF(E_POINTER, !ppv);
  *ppv = nullptr;
  RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer && !IsEqualIID(riid, IID_IUnknown));
  T* object = new (std::nothrow) T(outer, static_cast<Args&&>(args)...);
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, object);
  IUnknown* inner = object->InnerUnknown();
  HRESULT hr = object->FinalConstruct();
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
  inner->Release();  // the creation reference
  return hr;
}
CATCH_RETURN()

// The class factories' creation function for a component class.
template <class T>
HRESULT CreateComponent(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return CreateComObject<T>(outer, riid, ppv);
}

}  // namespace qorvin
