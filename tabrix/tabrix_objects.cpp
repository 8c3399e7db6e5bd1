// COM identities of CTabrix and CDataCenter and their shared IObjectSafety.
#include "tabrix_objects.h"

#include <new>

#include "module.h"
#include "result_macros.h"

namespace tabrix {
namespace {

// The options every interface of these objects reports as supported; SetInterfaceSafetyOptions
// refuses a mask carrying any bit outside them.
constexpr DWORD kSafetyOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA | INTERFACE_USES_DISPEX;

}  // namespace

// ---- TabrixObjectBase ------------------------------------------------------------------------

void* TabrixObjectBase::FindInterface(REFIID riid) noexcept {
  // IDispatch, IDispatchEx and ITabrix all get the same ITabrix pointer, since ITabrix implements
  // the IDispatchEx methods and so carries both older interfaces at the start of one v-table.
  if (riid == IID_IDispatch || riid == __uuidof(IDispatchEx) || riid == IID_ITabrix) {
    return static_cast<ITabrix*>(this);
  }
  if (riid == IID_IObjectSafety) return static_cast<IObjectSafety*>(this);
  return nullptr;
}

HRESULT TabrixObjectBase::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  if (!supported || !enabled) return E_POINTER;
  IUnknown* answer = nullptr;
  // The interface check goes through the object's QueryInterface, so for an aggregated CTabrix the
  // outer object decides which interfaces exist; a refused interface returns its error with both
  // outputs zeroed.
  const HRESULT hr = static_cast<ITabrix*>(this)->QueryInterface(riid, reinterpret_cast<void**>(&answer));
  if (FAILED(hr)) {
    *supported = 0;
    *enabled = 0;
    return hr;
  }
  // Only whether the query succeeded matters, so the reference it added is dropped at once.
  answer->Release();
  *supported = kSafetyOptions;
  *enabled = safetyEnabled_;
  return S_OK;
}

HRESULT TabrixObjectBase::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
  IUnknown* answer = nullptr;
  if (FAILED(static_cast<ITabrix*>(this)->QueryInterface(riid, reinterpret_cast<void**>(&answer)))) {
    return E_NOINTERFACE;
  }
  answer->Release();
  if (mask & ~kSafetyOptions) return E_FAIL;
  // Bits inside mask take their value from enabled and the rest keep theirs, e.g. stored 0x1, mask
  // 0x2, enabled 0x2 gives 0x3. The state is one per object, shared by all interfaces; riid only
  // has to be supported.
  safetyEnabled_ = (safetyEnabled_ & ~mask) | (enabled & mask);
  return S_OK;
}

// ---- CTabrix ---------------------------------------------------------------------------------

CTabrix::CTabrix(IUnknown* outer) noexcept : outer_(outer) { ModuleLock(); }
// Pairs with the ModuleLock in the constructor, so each live CTabrix keeps the DLL loaded until
// Inner::Release deletes it.
CTabrix::~CTabrix() { ModuleUnlock(); }

HRESULT CTabrix::Create(IUnknown* outer, REFIID riid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An aggregating object must ask for the inner IUnknown, the only way it can hold us.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  CTabrix* created = new (std::nothrow) CTabrix(outer);
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, created);
  // The query goes to the inner unknown, so an aggregating caller asking for IID_IUnknown receives
  // the inner one. If the query fails, the Release below takes refs_ from 1 to 0 and deletes the
  // object, and *object stays null.
  const HRESULT hr = created->inner_.QueryInterface(riid, object);
  created->inner_.Release();  // the creation reference; the answer holds its own
  return hr;
}

HRESULT CTabrix::QueryInterface(REFIID riid, void** object) {
  return outer_ ? outer_->QueryInterface(riid, object) : inner_.QueryInterface(riid, object);
}
ULONG CTabrix::AddRef() { return outer_ ? outer_->AddRef() : inner_.AddRef(); }
ULONG CTabrix::Release() { return outer_ ? outer_->Release() : inner_.Release(); }

HRESULT CTabrix::Inner::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown) {
    // Standing alone, the first v-table is the identity; aggregated, this inner one is.
    *object = owner_->outer_ ? static_cast<IUnknown*>(this) : static_cast<ITabrix*>(owner_);
  } else {
    *object = owner_->FindInterface(riid);
  }
  if (!*object) return E_NOINTERFACE;
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

// refs_ starts at 1 for the creation reference that Create drops.
ULONG CTabrix::Inner::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&owner_->refs_)); }

ULONG CTabrix::Inner::Release() {
  const LONG refs = InterlockedDecrement(&owner_->refs_);
  // Deleting the owner runs ~CTabrix, which releases the module lock.
  if (refs == 0) delete owner_;
  return static_cast<ULONG>(refs);
}

HRESULT CreatePlainTabrix(ITabrix** object) noexcept {
  return CTabrix::Create(nullptr, IID_ITabrix, reinterpret_cast<void**>(object));
}

// ---- CDataCenter -----------------------------------------------------------------------------

HRESULT CDataCenter::Create(CDataCenter** object) noexcept {
  *object = new (std::nothrow) CDataCenter();
  return *object ? S_OK : E_OUTOFMEMORY;
}

void CDataCenter::ReleaseCreatorReference() noexcept {
  // No ModuleUnlock here, matching that the creator's reference never took a module lock.
  if (InterlockedDecrement(&refs_) == 0) delete this;
}

HRESULT CDataCenter::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = riid == IID_IUnknown ? static_cast<ITabrix*>(this) : FindInterface(riid);
  if (!*object) return E_NOINTERFACE;
  // Goes through AddRef, so each reference handed out takes a module lock.
  AddRef();
  return S_OK;
}

// References other than the creator's keep the DLL loaded, so it cannot be unloaded while a
// script or component still holds the data centre.
ULONG CDataCenter::AddRef() {
  ModuleLock();
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG CDataCenter::Release() {
  const LONG refs = InterlockedDecrement(&refs_);
  // Undoes the module lock that AddRef took for this reference; the creator's reference is dropped
  // through ReleaseCreatorReference instead, which takes none off.
  ModuleUnlock();
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

}  // namespace tabrix
