// The PiperoPeer COM object.
#include "pipero_peer.h"

#include <mutex>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "pipero_exports.h"
#include "type_info_cache.h"
#include "variant_holders.h"
#include "zkdata_ref.h"
#include "unique_handle.h"

namespace qorvin {

namespace {

// The ZkData library of this process: loaded from the running program's folder on first use and
// kept until the process ends (event maps handed to sinks may outlive any one peer).
struct ZkDataLibrary {
  ipc::CriticalSection lock;
  ZkDataModule module;
  bool tried = false;
  LONG users = 0;
};

ZkDataLibrary& Library() {
  static ZkDataLibrary* library = new ZkDataLibrary();  // deliberately never destroyed
  return *library;
}

const ZkDataModule* UseZkDataLibrary() noexcept {
  ZkDataLibrary& library = Library();
  std::lock_guard<ipc::CriticalSection> hold(library.lock);
  if (!library.tried) {
    library.tried = true;
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      std::wstring path(exe, n);
      path.erase(path.find_last_of(L"\\/") + 1);
      path += L"zkdata.dll";
      (void)library.module.Load(path.c_str());
    }
  }
  ++library.users;
  return library.module.loaded() ? &library.module : nullptr;
}

HRESULT SetMapValue(IZkData* map, const char* key, VARTYPE type, int64_t value) noexcept {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = type;
  switch (type) {
    case VT_I4: V_I4(&v) = static_cast<LONG>(value); break;
    case VT_UI4: V_UI4(&v) = static_cast<ULONG>(value); break;
    case VT_I8: V_I8(&v) = value; break;
    default: return E_INVALIDARG;
  }
  return map->CppSetMapItem(const_cast<char*>(key), v);
}

}  // namespace

namespace {

// Destroys a peer released on its own worker thread, then lets go of the module reference
// taken for it, so the code stays loaded until the thread is done with it.
DWORD WINAPI DestroyPeerThread(void* peer) {
  delete static_cast<CPiperoPeer*>(peer);
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&DestroyPeerThread), &module);
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

void CPiperoPeer::DestroySelf() noexcept {
  const DWORD self = GetCurrentThreadId();
  if (self == peer_.Sender().ThreadId() || self == peer_.Receiver().ThreadId()) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DestroyPeerThread),
                           &module)) {
      if (const unique_handle thread{CreateThread(nullptr, 0, &DestroyPeerThread, this, 0, nullptr)}) return;
      FreeLibrary(module);
    }
    // No thread to spare: destroyed here after all, which the worker survives only if the
    // event returns straight away.
  }
  delete this;
}

CPiperoPeer::~CPiperoPeer() {
  peer_.Close();
  std::lock_guard<ipc::CriticalSection> hold(handlersLock_);
  for (IPiperoEvent* handler : handlers_) handler->Release();
  handlers_.clear();
}

HRESULT CPiperoPeer::FinalConstruct() noexcept try {
  zkdata_ = UseZkDataLibrary();
  peer_.SetFailureCallback([this](uint32_t offset, uint32_t thread, int32_t code) { OnSendFailed(offset, thread, code); });
  peer_.SetDataCallback([this](const uint8_t* bytes, uint32_t length) { OnReceiveData(bytes, length); });
  return S_OK;
}
CATCH_RETURN()

void CPiperoPeer::StartHalves(LONG productId, bool sender, bool receiver, bool join) noexcept {
  if (sender) {
    if (!peer_.StartSender(productId, join)) return;
    isSender_ = true;
  }
  if (receiver) {
    if (!peer_.StartReceiver(productId, join)) return;
    isReceiver_ = true;
  }
  productId_ = productId;
}

HRESULT CPiperoPeer::InternalQueryInterface(REFIID riid, void** ppv) noexcept {
  static const InterfaceEntry<CPiperoPeer> table[] = {
      QORVIN_INTERFACE_ENTRY(CPiperoPeer, IPiperoPeer),
      QORVIN_INTERFACE_ENTRY_IID(CPiperoPeer, IID_IDispatch, IPiperoPeer),
  };
  return QueryInterfaceFromTable(this, table, riid, ppv);
}

STDMETHODIMP CPiperoPeer::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP CPiperoPeer::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return CTypeInfoCache::Instance().GetTypeInfo(IID_IPiperoPeer, info);
}

STDMETHODIMP CPiperoPeer::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  com_ptr<ITypeInfo> info;
  RETURN_IF_FAILED(CTypeInfoCache::Instance().GetTypeInfo(IID_IPiperoPeer, info.put()));
  return info->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP CPiperoPeer::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excepInfo, UINT* argError) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  com_ptr<ITypeInfo> info;
  RETURN_IF_FAILED(CTypeInfoCache::Instance().GetTypeInfo(IID_IPiperoPeer, info.put()));
  return info->Invoke(static_cast<IPiperoPeer*>(this), id, flags, params, result, excepInfo, argError);
}

STDMETHODIMP CPiperoPeer::get_isSender(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = isSender_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CPiperoPeer::get_isReceiver(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = isReceiver_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CPiperoPeer::get_productID(LONG* value) {
  if (!value) return E_POINTER;
  *value = productId_;
  return S_OK;
}

STDMETHODIMP CPiperoPeer::AddEventHandler(IUnknown* handler) try {
  if (!handler) return E_INVALIDARG;
  com_ptr<IPiperoEvent> sink;
  if (FAILED(handler->QueryInterface(IID_IPiperoEvent, sink.put_void())) || !sink) return E_INVALIDARG;
  std::lock_guard<ipc::CriticalSection> hold(handlersLock_);
  // The set holds each sink once, with one reference.
  if (handlers_.insert(sink.get()).second) (void)sink.detach();
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP CPiperoPeer::RemoveEventHandler(IUnknown* handler) try {
  if (!handler) return E_INVALIDARG;
  com_ptr<IPiperoEvent> sink;
  if (FAILED(handler->QueryInterface(IID_IPiperoEvent, sink.put_void())) || !sink) return E_INVALIDARG;
  IPiperoEvent* held = nullptr;
  {
    std::lock_guard<ipc::CriticalSection> hold(handlersLock_);
    auto it = handlers_.find(sink.get());
    if (it != handlers_.end()) {
      held = *it;
      handlers_.erase(it);
    }
  }
  if (held) held->Release();
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP CPiperoPeer::AddSenderProductID(LONG productId) try {
  peer_.AddAccepted(productId);
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP CPiperoPeer::AddReceiverProductID(LONG productId) try {
  peer_.AddTarget(productId);
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP CPiperoPeer::RemoveSenderProductID(LONG productId) try {
  peer_.RemoveAccepted(productId);
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP CPiperoPeer::RemoveReceiverProductID(LONG productId) try {
  peer_.RemoveTarget(productId);
  return S_OK;
}
CATCH_RETURN()

STDMETHODIMP CPiperoPeer::SendData(BYTE* data, ULONG size) {
  return peer_.SendToAll(data, size) ? S_OK : E_FAIL;
}

namespace {
// The peer whose event this thread is raising, if any (events run on the peer's own threads).
thread_local CPiperoPeer* t_firing = nullptr;
}  // namespace

STDMETHODIMP CPiperoPeer::ClosePeer() {
  if (t_firing == this) {
    // Asked from inside one of our events: the data of that event (and the view it lies in)
    // must outlive the call, so the close happens as soon as the event has returned.
    closeRequested_ = true;
    return S_OK;
  }
  peer_.Close();
  return S_OK;
}

STDMETHODIMP CPiperoPeer::SendDataToSpecialProduct(LONG productId, BYTE* data, ULONG size) {
  return peer_.SendToProduct(productId, data, size) ? S_OK : E_FAIL;
}

template <typename Fill>
void CPiperoPeer::Fire(LONG eventId, const wchar_t* eventName, Fill fill) noexcept {
  if (!zkdata_) return;
  com_ptr<IZkData> map;
  if (FAILED(zkdata_->CreateObject(map.put())) || !map) return;
  if (FAILED(fill(map.get()))) return;
  // The handlers are called over a copy of the set, each held by a reference of its own, so a
  // handler may add or remove handlers (itself too) while the event runs.
  std::vector<com_ptr<IPiperoEvent>> handlers;
  try {
    std::lock_guard<ipc::CriticalSection> hold(handlersLock_);
    handlers.reserve(handlers_.size());
    for (IPiperoEvent* handler : handlers_) handlers.emplace_back(handler);
  } catch (...) {
    return;
  }
  if (handlers.empty()) return;
  // (A handler that drops the peer's last reference meanwhile is handled by DestroySelf: the
  // peer then goes on a thread of its own, which waits for this worker before taking it apart.)
  CPiperoPeer* const outer = t_firing;
  t_firing = this;
  for (const com_ptr<IPiperoEvent>& handler : handlers) {
    unique_bstr name = unique_bstr::from(eventName, static_cast<UINT>(wcslen(eventName)));
    VARIANT data;
    VariantInit(&data);
    V_VT(&data) = VT_DISPATCH;
    V_DISPATCH(&data) = map.get();  // borrowed for the call; the sink adds its own reference
    handler->OnEvent(eventId, name.get(), data);  // the result is of no interest
  }
  t_firing = outer;
  if (outer != this && closeRequested_.exchange(false)) peer_.Close();
}

void CPiperoPeer::OnSendFailed(uint32_t offset, uint32_t receiverThread, int32_t code) noexcept {
  Fire(pipero::kEventSendFailed, pipero::kSendFailedName, [&](IZkData* map) noexcept {
    RETURN_IF_FAILED(SetMapValue(map, pipero::kKeyOffset, VT_UI4, offset));
    RETURN_IF_FAILED(SetMapValue(map, pipero::kKeyTarget, VT_UI4, receiverThread));
    return SetMapValue(map, pipero::kKeyResult, VT_I4, code);
  });
}

void CPiperoPeer::OnReceiveData(const uint8_t* bytes, uint32_t length) noexcept {
  Fire(pipero::kEventReceiveData, pipero::kReceiveDataName, [&](IZkData* map) noexcept {
#if defined(_WIN64)
    // An address does not fit 32 bits here; the 64-bit build stores all of it.
    RETURN_IF_FAILED(SetMapValue(map, pipero::kKeyBuffer, VT_I8, static_cast<int64_t>(reinterpret_cast<INT_PTR>(bytes))));
#else
    RETURN_IF_FAILED(SetMapValue(map, pipero::kKeyBuffer, VT_UI4, reinterpret_cast<UINT_PTR>(bytes)));
#endif
    return SetMapValue(map, pipero::kKeyBufferSize, VT_UI4, length);
  });
}

}  // namespace qorvin
