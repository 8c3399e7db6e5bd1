// The two classes of tabrix.dll, CTabrix and CDataCenter: the same behaviour (ITabrixImpl)
// with their own COM identity. CTabrix can be aggregated; CDataCenter is the process's
// singleton, held by its class factory until the DLL is unloaded.
#pragma once

#include <windows.h>
#include <objsafe.h>

#include "tabrix_impl.h"

namespace tabrix {

// What both classes share: the interface table and IObjectSafety.
class TabrixObjectBase : public ITabrixImpl, public IObjectSafety {
 public:
  // IObjectSafety
  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* supported,
                                                      DWORD* enabled) override;
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

 protected:
  TabrixObjectBase() = default;
  // The interfaces of the object other than IUnknown, in the order IDispatch, IDispatchEx,
  // ITabrix (all the first v-table), IObjectSafety. Returns the pointer without a reference.
  void* FindInterface(REFIID riid) noexcept;

 private:
  DWORD safetyEnabled_ = 0;
};

class CTabrix final : public TabrixObjectBase {
 public:
  // Creates an object; with `outer` it is aggregated and `riid` must be IID_IUnknown.
  [[nodiscard]] static HRESULT Create(IUnknown* outer, REFIID riid, void** object) noexcept;

  // IUnknown, delegating to the controlling unknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

 private:
  // The object's own IUnknown: the identity when it stands alone, and what an aggregating
  // object holds.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CTabrix* owner) noexcept : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    CTabrix* owner_;
  };

  explicit CTabrix(IUnknown* outer) noexcept;
  ~CTabrix() override;

  Inner inner_{this};
  IUnknown* outer_;  // the aggregating object, or null; not owned (it owns this object)
  LONG refs_ = 1;
};

class CDataCenter final : public TabrixObjectBase {
 public:
  // Creates the object with one reference that belongs to the creator (the singleton factory)
  // and does not keep the DLL loaded; every other reference does.
  [[nodiscard]] static HRESULT Create(CDataCenter** object) noexcept;
  // Drops the creator's reference.
  void ReleaseCreatorReference() noexcept;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

 private:
  CDataCenter() noexcept = default;
  ~CDataCenter() override = default;
  LONG refs_ = 1;
};

// A new, empty, plain Tabrix (not aggregated), with one reference for the caller.
[[nodiscard]] HRESULT CreatePlainTabrix(ITabrix** object) noexcept;

}  // namespace tabrix
