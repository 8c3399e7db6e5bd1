// CPiperoPeer, the COM object PiperoPeer: one transport peer (a sender and a receiver half) with
// the IPiperoEvent sinks that hear about received data and failed sends. Events carry a new
// ZkData map made by the zkdata.dll that sits beside the running program; when that library
// cannot be loaded the peer still moves bytes but fires no events.
//
// Threads: the IPiperoPeer members run on the caller's thread; "OnReceiveData" fires on the
// receiver's worker thread and "OnSendFailed" on the sender's. Events go to a snapshot of the
// handler set taken under the handler lock (the lock is not held during the calls), so handlers
// may add or remove handlers; a ClosePeer asked for inside an event runs once the event returns.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <set>

#include "com_object.h"
#include "ipc_lock.h"
#include "ipc_peer.h"
#include "pipero.h"

namespace qorvin {

class ZkDataModule;

class CPiperoPeer final : public CComObjectBase, public IPiperoPeer {
 public:
  explicit CPiperoPeer(IUnknown* outer) noexcept : CComObjectBase(outer) {}
  ~CPiperoPeer() override;

  // Loads the ZkData library (once per process) and connects the transport's callbacks.
  HRESULT FinalConstruct() noexcept override;

  // Starts the sender half, then the receiver half, as asked; stops at the first that fails.
  // The product ID is kept only when every requested half started.
  void StartHalves(LONG productId, bool sender, bool receiver, bool join) noexcept;

  QORVIN_DELEGATING_IUNKNOWN

  // IDispatch, from the embedded type library.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argError) override;

  // IPiperoPeer
  STDMETHODIMP get_isSender(VARIANT_BOOL* value) override;
  STDMETHODIMP get_isReceiver(VARIANT_BOOL* value) override;
  STDMETHODIMP get_productID(LONG* value) override;
  STDMETHODIMP AddEventHandler(IUnknown* handler) override;
  STDMETHODIMP RemoveEventHandler(IUnknown* handler) override;
  STDMETHODIMP AddSenderProductID(LONG productId) override;
  STDMETHODIMP AddReceiverProductID(LONG productId) override;
  STDMETHODIMP RemoveSenderProductID(LONG productId) override;
  STDMETHODIMP RemoveReceiverProductID(LONG productId) override;
  STDMETHODIMP SendData(BYTE* data, ULONG size) override;
  STDMETHODIMP ClosePeer() override;
  STDMETHODIMP SendDataToSpecialProduct(LONG productId, BYTE* data, ULONG size) override;

 protected:
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept override;
  // The last reference can go inside an event, on one of the peer's own worker threads, which
  // cannot wait for themselves to end: the object is then destroyed on a thread of its own.
  void DestroySelf() noexcept override;

 private:
  // Worker-thread callbacks of the transport.
  void OnSendFailed(uint32_t offset, uint32_t receiverThread, int32_t code) noexcept;
  void OnReceiveData(const uint8_t* bytes, uint32_t length) noexcept;
  // Calls every handler with a map built by `fill`; nothing happens without the ZkData library.
  template <typename Fill>
  void Fire(LONG eventId, const wchar_t* eventName, Fill fill) noexcept;

  const ZkDataModule* zkdata_ = nullptr;  // process-wide, never unloaded while the process runs
  bool isSender_ = false;
  bool isReceiver_ = false;
  LONG productId_ = 0;

  ipc::CriticalSection handlersLock_;  // guards handlers_
  std::set<IPiperoEvent*> handlers_;   // one reference each
  std::atomic<bool> closeRequested_{false};  // ClosePeer asked for inside an event

  // Last member: destroyed first, so its worker threads end before anything they call goes.
  ipc::CIPCPeer peer_;
};

}  // namespace qorvin
