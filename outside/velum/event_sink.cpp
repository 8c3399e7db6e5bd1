// Event sinks and the search for a component's events interface; see event_sink.h.
#include "event_sink.h"

#include "result_macros.h"
#include "skin_runtime.h"
#include "velum_module.h"

namespace qorvin::velum {

// The sink starts with one reference, owned by whoever made it. It holds the module loaded while
// alive.
EventSink::EventSink(SkinRuntime* runtime, IDispatch* function, REFIID source) noexcept
    : runtime_(runtime), function_(function), source_(source) {
  ModuleAddRef();
}

EventSink::~EventSink() { ModuleRelease(); }

// After Detach, Invoke does nothing. The sink itself may live on as long as the component holds a
// reference.
void EventSink::Detach() noexcept {
  runtime_ = nullptr;
  function_.reset();
}

STDMETHODIMP EventSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Answering the source IID as well lets the component's connection point accept the sink when it
  // queries for its events interface.
  if (iid != IID_IUnknown && iid != IID_IDispatch && iid != source_) return E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) EventSink::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) EventSink::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP EventSink::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// Components call sinks by DISPID, so no name ever resolves.
STDMETHODIMP EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (ids) {
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  }
  return DISP_E_UNKNOWNNAME;
}

// Runs on the thread the component raises its event on: the UI thread for the system's
// components, which raise events synchronously on their callers' thread.
STDMETHODIMP EventSink::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, UINT*) try {
  if (result) VariantInit(result);
  // A detached sink still answers S_OK, so the component sees no failure.
  if (!runtime_ || !function_) return S_OK;
  // The local copy keeps the function alive even if Detach runs during the script call.
  com_ptr<IDispatch> function = function_;  // the script may disconnect while it runs
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  runtime_->ForwardEvent(function.get(), params ? params : &none);
  return S_OK;  // a failing script is the skin's problem, never the component's
}
CATCH_RETURN()

namespace {

// GetTypeAttr is paired with ReleaseTypeAttr. A failure leaves attr null, and every user checks
// that.
struct TypeAttr {
  ITypeInfo* info;
  TYPEATTR* attr = nullptr;
  explicit TypeAttr(ITypeInfo* i) : info(i) {
    if (FAILED(info->GetTypeAttr(&attr))) attr = nullptr;
  }
  ~TypeAttr() {
    if (attr) info->ReleaseTypeAttr(attr);
  }
  TypeAttr(const TypeAttr&) = delete;
  TypeAttr& operator=(const TypeAttr&) = delete;
};

// The interface a coclass marks [default, source].
HRESULT DefaultSourceOf(ITypeInfo* coclass, IID* source) {
  // Only a coclass is searched, and only the implemented interface flagged both source and default
  // counts. Entries whose type info cannot be reached are skipped.
  TypeAttr attr(coclass);
  RETURN_HR_IF(E_FAIL, !attr.attr || attr.attr->typekind != TKIND_COCLASS);
  for (UINT i = 0; i < attr.attr->cImplTypes; ++i) {
    INT flags = 0;
    if (FAILED(coclass->GetImplTypeFlags(i, &flags))) continue;
    if (!(flags & IMPLTYPEFLAG_FSOURCE) || !(flags & IMPLTYPEFLAG_FDEFAULT)) continue;
    HREFTYPE ref = 0;
    com_ptr<ITypeInfo> events;
    if (FAILED(coclass->GetRefTypeOfImplType(i, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, events.put()))) {
      continue;
    }
    TypeAttr eventsAttr(events.get());
    if (!eventsAttr.attr) continue;
    *source = eventsAttr.attr->guid;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Whether `coclass` lists the interface `iid` among its implemented interfaces.
bool CoclassImplements(ITypeInfo* coclass, REFIID iid) {
  // Each implemented interface's GUID is compared with `iid`.
  TypeAttr attr(coclass);
  if (!attr.attr) return false;
  for (UINT i = 0; i < attr.attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    com_ptr<ITypeInfo> implemented;
    if (FAILED(coclass->GetRefTypeOfImplType(i, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, implemented.put()))) {
      continue;
    }
    TypeAttr implementedAttr(implemented.get());
    if (implementedAttr.attr && implementedAttr.attr->guid == iid) return true;
  }
  return false;
}

// Through the type library of the component's own IDispatch: the coclass that implements it.
HRESULT SourceFromTypeLibrary(IDispatch* component, IID* source) {
  // Type info 0 describes the component's dispatch interface. Its library is searched for a
  // coclass implementing that interface, and that coclass's default source is used.
  com_ptr<ITypeInfo> info;
  RETURN_IF_FAILED(component->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()));
  RETURN_HR_IF_NULL(E_FAIL, info.get());
  IID dispatchIid;
  {
    TypeAttr attr(info.get());
    RETURN_HR_IF(E_FAIL, !attr.attr);
    dispatchIid = attr.attr->guid;
  }
  com_ptr<ITypeLib> library;
  UINT index = 0;
  RETURN_IF_FAILED(info->GetContainingTypeLib(library.put(), &index));
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    TYPEKIND kind;
    if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
    com_ptr<ITypeInfo> coclass;
    if (FAILED(library->GetTypeInfo(i, coclass.put()))) continue;
    if (CoclassImplements(coclass.get(), dispatchIid) && SUCCEEDED(DefaultSourceOf(coclass.get(), source))) {
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

}  // namespace

// Strategies run in order: IProvideClassInfo2's default source, then the coclass from
// IProvideClassInfo, then the type-library search. Last comes the first connection point the
// component lists. That fallback returns whatever interface that point offers, which need not be
// marked default.
HRESULT FindSourceInterface(IDispatch* component, IID* source) noexcept try {
  RETURN_HR_IF_NULL(E_POINTER, component);
  com_ptr<IDispatch> object(component);
  if (auto info2 = object.try_query<IProvideClassInfo2>()) {
    if (SUCCEEDED(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, source))) return S_OK;
  }
  if (auto info = object.try_query<IProvideClassInfo>()) {
    com_ptr<ITypeInfo> coclass;
    if (SUCCEEDED(info->GetClassInfo(coclass.put())) && coclass && SUCCEEDED(DefaultSourceOf(coclass.get(), source))) {
      return S_OK;
    }
  }
  if (SUCCEEDED(SourceFromTypeLibrary(component, source))) return S_OK;
  auto container = object.try_query<IConnectionPointContainer>();
  RETURN_HR_IF(E_NOINTERFACE, !container);
  com_ptr<IEnumConnectionPoints> points;
  RETURN_IF_FAILED(container->EnumConnectionPoints(points.put()));
  RETURN_HR_IF_NULL(E_NOINTERFACE, points.get());
  com_ptr<IConnectionPoint> first;
  ULONG fetched = 0;
  RETURN_HR_IF(E_NOINTERFACE, points->Next(1, first.put(), &fetched) != S_OK || !first);
  return first->GetConnectionInterface(source);
}
CATCH_RETURN()

}  // namespace qorvin::velum
