// The frame's connection point: sink slots, cookies, enumeration and the Notify event proxy.
#include "connection_point.h"

#include <limits>

#include "com_enum.h"
#include "com_ptr.h"
#include "result_macros.h"
#include "variant_holders.h"

namespace qorvin {

namespace {

// The first Advise creates 4 slots; after that the array doubles: 8, 16 and so on.
constexpr size_t kInitialSlots = 4;
constexpr DISPID kNotifyDispid = 1;

// Each CONNECTDATA copied through these traits owns one reference on its sink, which Destroy gives
// back.
struct ConnectionTraits {
  static void Copy(CONNECTDATA* to, const CONNECTDATA& from) noexcept {
    *to = from;
    if (to->pUnk) to->pUnk->AddRef();
  }
  static void Destroy(CONNECTDATA* item) noexcept {
    if (item->pUnk) item->pUnk->Release();
    item->pUnk = nullptr;
  }
};
using CEnumConnections = CComEnum<IEnumConnections, CONNECTDATA, ConnectionTraits>;

// The copy's AddRef on a CConnectionPoint is forwarded to its container, so an enumerator holding
// the point keeps the component alive.
struct PointTraits {
  static void Copy(IConnectionPoint** to, IConnectionPoint* const& from) noexcept {
    *to = from;
    if (from) from->AddRef();
  }
  static void Destroy(IConnectionPoint** item) noexcept {
    if (*item) (*item)->Release();
    *item = nullptr;
  }
};
using CEnumConnectionPoints = CComEnum<IEnumConnectionPoints, IConnectionPoint*, PointTraits>;

// The argument block of one Notify call, cleared whatever the sink left in it.
struct NotifyArguments {
  // VariantInit sets VT_EMPTY, so an absent param reaches the sink as VT_EMPTY and the
  // VariantClear in the destructor is always valid.
  NotifyArguments() noexcept {
    for (VARIANT& v : rgvarg) VariantInit(&v);
  }
  ~NotifyArguments() {
    for (VARIANT& v : rgvarg) VariantClear(&v);
  }
  NotifyArguments(const NotifyArguments&) = delete;
  NotifyArguments& operator=(const NotifyArguments&) = delete;
  VARIANT rgvarg[3];
};

}  // namespace

// Each slot is nulled before its Release, so a re-entrant call made during that release sees the
// slot as free.
CConnectionPoint::~CConnectionPoint() {
  for (IDispatch*& sink : slots_) {
    if (IDispatch* s = sink) {
      sink = nullptr;
      s->Release();
    }
  }
}

STDMETHODIMP CConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    AddRef();
    *ppv = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP CConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = eventsIid_;
  return S_OK;
}

STDMETHODIMP CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  container_->AddRef();
  *container = container_;
  return S_OK;
}

STDMETHODIMP CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) try {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  com_ptr<IDispatch> events;
  // A successful QueryInterface that still yields null counts as a failure too.
  if (FAILED(sink->QueryInterface(eventsIid_, events.put_void())) || !events) {
    return CONNECT_E_CANNOTCONNECT;
  }
  // Takes the lowest free slot. Example: with cookies 1, 2 and 3 live and 2 unadvised, the next
  // Advise gets cookie 2 again.
  size_t slot = 0;
  while (slot < slots_.size() && slots_[slot]) ++slot;
  if (slot == slots_.size()) {
    const size_t grown = slots_.empty() ? kInitialSlots : slots_.size() * 2;
    // The cookie is slot + 1 and must fit a DWORD without reaching zero. Capping the slot count at
    // DWORD max minus 1 guarantees that.
    if (grown > std::numeric_limits<DWORD>::max() - 1 || grown > slots_.max_size()) {
      return CONNECT_E_ADVISELIMIT;
    }
    try {
      // An allocation failure is reported as the advise limit rather than as out of memory.
      slots_.resize(grown, nullptr);
    } catch (const std::bad_alloc&) {
      return CONNECT_E_ADVISELIMIT;
    }
  }
  // detach moves the QueryInterface reference into the slot, which owns it from then on.
  slots_[slot] = events.detach();
  *cookie = static_cast<DWORD>(slot + 1);
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP CConnectionPoint::Unadvise(DWORD cookie) {
  // Cookie 0 is never issued, since cookies start at 1. An out-of-range cookie or an already freed
  // slot names no connection.
  if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1]) return CONNECT_E_NOCONNECTION;
  // Empty the slot before releasing: the sink's release may re-enter this point.
  IDispatch* sink = slots_[cookie - 1];
  slots_[cookie - 1] = nullptr;
  sink->Release();
  return S_OK;
}

STDMETHODIMP CConnectionPoint::EnumConnections(IEnumConnections** connections) try {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  std::vector<CONNECTDATA> items;
  for (size_t i = 0; i < slots_.size(); ++i) {
    // Only occupied slots are listed, each with its cookie, index + 1.
    if (slots_[i]) items.push_back(CONNECTDATA{slots_[i], static_cast<DWORD>(i + 1)});
  }
  return CEnumConnections::Create(items, 0, connections);
}
CATCH_RETURN()

HRESULT CConnectionPoint::RaiseNotify(const wchar_t* event, const VARIANT* param1,
                                      const VARIANT* param2) noexcept {
  // A sink may drop the last reference to the component from inside its handler; keep the
  // component (and so this point) alive until the walk is over.
  com_ptr<IConnectionPointContainer> keepAlive(container_);
  // Each Invoke overwrites this value, so a failure from an earlier sink is lost unless it came
  // from the last sink called.
  HRESULT last = S_OK;
  // Index walk, re-reading the array each time: a handler may advise (growing the array) or
  // unadvise.
  for (size_t i = 0; i < slots_.size(); ++i) {
    // The extra reference keeps the sink alive even if its own handler unadvises it.
    com_ptr<IDispatch> sink(slots_[i]);
    if (!sink) continue;
    // rgvarg holds the arguments in reverse: [0] = param2, [1] = param1, [2] = event.
    NotifyArguments args;
    // A failed argument copy ends the walk at once, and later sinks are not called.
    if (param2) RETURN_IF_FAILED(VariantCopy(&args.rgvarg[0], const_cast<VARIANT*>(param2)));
    if (param1) RETURN_IF_FAILED(VariantCopy(&args.rgvarg[1], const_cast<VARIANT*>(param1)));
    V_BSTR(&args.rgvarg[2]) = SysAllocString(event ? event : L"");
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, V_BSTR(&args.rgvarg[2]));
    V_VT(&args.rgvarg[2]) = VT_BSTR;
    DISPPARAMS params = {args.rgvarg, nullptr, 3, 0};
    // The sink's result is cleared when this holder goes out of scope after each call.
    unique_variant result;
    last = sink->Invoke(kNotifyDispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                        result.get(), nullptr, nullptr);
  }
  return last;
}

HRESULT FindConnectionPointOf(CConnectionPoint* point, REFIID riid, IConnectionPoint** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the one events IID is known; any other IID gets CONNECT_E_NOCONNECTION.
  if (!IsEqualIID(riid, point->EventsIid())) return CONNECT_E_NOCONNECTION;
  point->AddRef();
  *out = point;
  return S_OK;
}

HRESULT EnumConnectionPointsOf(CConnectionPoint* point, IEnumConnectionPoints** out) noexcept try {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::vector<IConnectionPoint*> items{point};
  return CEnumConnectionPoints::Create(items, 0, out);
}
CATCH_RETURN()

}  // namespace qorvin
