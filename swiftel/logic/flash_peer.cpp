// Decoding of the commands the flash hall receives.
#include "flash_peer.h"

namespace qorvin::flash {

CFlashPeer::CFlashPeer(const ZkDataModule* zkdata, IFlashPeerOwner* owner) noexcept : owner_(owner) {
  SetPeerDataModule(zkdata);
  auto& map = PeerCommandMap();
  map.clear();
  map[kCmdBoxReply] = &CFlashPeer::OnBoxReply;
  map[kCmdCloseWindow] = &CFlashPeer::OnCloseWindow;
  // Other halls' window ends and boss-key news concern the boss key, which this window does
  // not coordinate; 10006 is ignored by design.
  map[kCmdWindowClosed] = &CFlashPeer::OnNothing;
  map[kCmdIgnored] = &CFlashPeer::OnNothing;
  map[kCmdBossKey] = &CFlashPeer::OnNothing;
}

HRESULT CFlashPeer::Open() noexcept {
  return OpenPeer(kFlashHallId, {kBoxProductId, 1000003, 1000004}, this);
}

STDMETHODIMP CFlashPeer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IPiperoEvent))) {
    *ppv = static_cast<IPiperoEvent*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

int CFlashPeer::OnBoxReply(const ZkDataRef& command) {
  const std::wstring op = command.HasKey("_Op") ? command.Item("_Op").GetText() : std::wstring();
  const bool saved = command.HasKey("bSaved") && command.Item("bSaved").GetInt() != 0;
  owner_->OnBoxReply(op, saved);
  return 0;
}

int CFlashPeer::OnCloseWindow(const ZkDataRef&) {
  owner_->OnCloseRequest();
  return 0;
}

int CFlashPeer::OnNothing(const ZkDataRef&) { return 0; }

}  // namespace qorvin::flash
