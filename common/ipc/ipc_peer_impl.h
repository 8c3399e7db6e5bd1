// CIPCPeerImpl, the mixin through which a component talks to the components of other processes.
// It opens one peer through the Pipero.dll that sits beside the component's own DLL, sends
// commands as ZkData maps in the BEN encoding (the key "CmdID" naming the command), and, as the
// component's IPiperoEvent, decodes what arrives and calls the component's handler for the
// command's ID. The part that does not depend on the component class is CIPCPeerCore.
//
// Threads: open, close and send run on the component's thread. OnEvent runs on the peer's
// receiver thread, and so do the command handlers: a handler that must touch the UI or the
// scripts passes the work to the component's thread itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <vector>

#include "com_ptr.h"
#include "pipero.h"
#include "result_macros.h"
#include "zkdata_ref.h"

namespace qorvin {

class CIPCPeerCore {
 public:
  // BEN, the format of every command on the wire.
  static constexpr uint32_t kFormatBen = 2;
  static constexpr LONG kAllPartners = -1;

  CIPCPeerCore() = default;
  ~CIPCPeerCore() { Close(); }
  CIPCPeerCore(const CIPCPeerCore&) = delete;
  CIPCPeerCore& operator=(const CIPCPeerCore&) = delete;

  // Opens the peer as sender and receiver with `partners` as both accepted senders and target
  // receivers. Succeeds without doing anything when the list is empty or a peer is open. Fails
  // when Pipero.dll or its export is missing, the export fails, or the peer refuses `sink`
  // (which is kept with one reference while the peer is open).
  [[nodiscard]] HRESULT Open(LONG productId, const std::vector<LONG>& partners, IPiperoEvent* sink) noexcept;
  void Close() noexcept;
  bool IsOpen() const noexcept { return static_cast<bool>(peer_); }
  IPiperoPeer* Peer() const noexcept { return peer_.get(); }

  // Sets "CmdID" in `command`, gives it the BEN format, encodes it and sends it to every
  // connected partner (target -1) or to the partners of one product.
  [[nodiscard]] bool Send(LONG commandId, const ZkDataRef& command, LONG target) noexcept;

  // Turns an event into the command it carries: S_FALSE for events other than "OnReceiveData"
  // (and for payloads without a "CmdID"), E_FAIL when the payload does not decode, else S_OK
  // with the decoded map and its command ID. `module` makes the new ZkData object.
  [[nodiscard]] static HRESULT DecodeEvent(const ZkDataModule* module, BSTR eventName, const VARIANT& data,
                                           ZkDataRef* command, LONG* commandId) noexcept;

 private:
  com_ptr<IPiperoPeer> peer_;
  com_ptr<IPiperoEvent> sink_;
};

template <class T>
class CIPCPeerImpl : public IPiperoEvent {
 public:
  // A command handler gets the decoded map; its result is not used by the mixin.
  using CommandHandler = int (T::*)(const ZkDataRef& command);
  using CommandMap = std::map<int32_t, CommandHandler>;

  [[nodiscard]] HRESULT OpenPeer(LONG productId, const std::vector<LONG>& partners, IPiperoEvent* sink) noexcept {
    return core_.Open(productId, partners, sink);
  }
  void ClosePeer() noexcept { core_.Close(); }
  bool PeerIsOpen() const noexcept { return core_.IsOpen(); }
  [[nodiscard]] bool SendCommand(LONG commandId, const ZkDataRef& command,
                                 LONG target = CIPCPeerCore::kAllPartners) noexcept {
    return core_.Send(commandId, command, target);
  }

  // IPiperoEvent; runs on the peer's receiver thread (see above).
  STDMETHODIMP OnEvent(LONG eventId, BSTR eventName, VARIANT data) override try {
    (void)eventId;
    ZkDataRef command;
    LONG commandId = 0;
    const HRESULT hr = CIPCPeerCore::DecodeEvent(peerDataModule_, eventName, data, &command, &commandId);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    const auto it = commandMap_.find(commandId);
    if (it != commandMap_.end()) (static_cast<T*>(this)->*(it->second))(command);
    return S_OK;
  }
  CATCH_RETURN()

 protected:
  // The ZkData library that decodes received commands; it must outlive the mixin's use.
  void SetPeerDataModule(const ZkDataModule* module) noexcept { peerDataModule_ = module; }
  // Filled by T (cleared first) when it is constructed; read-only afterwards, so the receiver
  // thread reads it without a lock.
  CommandMap& PeerCommandMap() noexcept { return commandMap_; }

 private:
  CIPCPeerCore core_;
  CommandMap commandMap_;
  const ZkDataModule* peerDataModule_ = nullptr;
};

}  // namespace qorvin
