// The connection point of a scripted component: the one outgoing interface (the component's
// source dispinterface with its single method Notify, DISPID 1), the array of connected sinks,
// and the raising of Notify to them. Sinks sit in a slot array that starts with four slots and
// doubles when full; a connection's cookie is its slot index plus one, so a freed slot and its
// cookie are handed out again. The point is a sub-object of the component: it has an identity
// of its own (IUnknown and IConnectionPoint), but its references keep the component alive.
//
// Threading: the components are apartment-bound, so the slot array is only touched on the
// object's thread; raising tolerates sinks that advise or unadvise from inside their handler.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <olectl.h>
#include <oaidl.h>

#include <vector>

namespace qorvin {

class CConnectionPoint final : public IConnectionPoint {
 public:
  // `container` is the component's container interface; it outlives this member object and is
  // not referenced except while a caller holds this point.
  CConnectionPoint(IConnectionPointContainer* container, const IID& eventsIid) noexcept
      : container_(container), eventsIid_(eventsIid) {}
  ~CConnectionPoint();
  CConnectionPoint(const CConnectionPoint&) = delete;
  CConnectionPoint& operator=(const CConnectionPoint&) = delete;

  // IUnknown: answers IUnknown and IConnectionPoint; references go to the container.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return container_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return container_->Release(); }

  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // CONNECT_E_CANNOTCONNECT when the sink does not answer the events interface,
  // CONNECT_E_ADVISELIMIT when no slot can be allocated.
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that names no connection.
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

  const IID& EventsIid() const noexcept { return eventsIid_; }

  // Calls Notify(event, param1, param2) on every connected sink in slot order; a null param
  // passes VT_EMPTY. Each sink gets its own copies of the arguments. Returns the HRESULT of the
  // last sink called (S_OK when none is connected). Not for use while the component is being
  // destroyed.
  HRESULT RaiseNotify(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) noexcept;

 private:
  IConnectionPointContainer* container_;
  const IID& eventsIid_;
  // Owned references to the sinks' events interface (a dispinterface, so an IDispatch); null
  // marks a free slot. The size is the slot count: 0 before the first Advise, then 4, 8, 16...
  std::vector<IDispatch*> slots_;
};

// IConnectionPointContainer on behalf of a component with one connection point.
HRESULT FindConnectionPointOf(CConnectionPoint* point, REFIID riid, IConnectionPoint** out) noexcept;
HRESULT EnumConnectionPointsOf(CConnectionPoint* point, IEnumConnectionPoints** out) noexcept;

}  // namespace qorvin
