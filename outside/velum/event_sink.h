// Connecting a script function to a component's events. The sink is our own IDispatch that
// answers the component's source interface; every event the component raises through it
// (`Notify(event, param1, param2)` for the system's components) is handed to the script
// function with the same arguments.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <atomic>

#include "com_ptr.h"

namespace qorvin::velum {

class SkinRuntime;

class EventSink final : public IDispatch {
 public:
  // `function` is the script function (a reference is kept); `source` the events interface.
  EventSink(SkinRuntime* runtime, IDispatch* function, REFIID source) noexcept;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // The connection is going away: later events are dropped.
  void Detach() noexcept;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDispatch: any member the component invokes is an event for the script function.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  ~EventSink();

  std::atomic<ULONG> refs_{1};
  SkinRuntime* runtime_;  // null once detached
  com_ptr<IDispatch> function_;
  IID source_;
};

// Finds the default source (events) interface of `component`: through IProvideClassInfo2,
// the coclass's type information, the type library of its IDispatch, or else the first
// connection point it lists.
[[nodiscard]] HRESULT FindSourceInterface(IDispatch* component, IID* source) noexcept;

}  // namespace qorvin::velum
