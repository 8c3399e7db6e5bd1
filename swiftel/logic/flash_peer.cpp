// Decoding of the commands the flash hall receives.
#include "flash_peer.h"

namespace qorvin::flash {

// Clearing the map first leaves exactly the five commands below mapped to handlers, whatever it
// held before; each handler decodes its ZkData command and hands it to owner_.
CFlashPeer::CFlashPeer(const ZkDataModule* zkdata, IFlashPeerOwner* owner) noexcept : owner_(owner) {
  SetPeerDataModule(zkdata);
  auto& map = PeerCommandMap();
  map.clear();
  map[kCmdBoxReply] = &CFlashPeer::OnBoxReply;
  map[kCmdCloseWindow] = &CFlashPeer::OnCloseWindow;
  // Other windows' ends and boss-key news concern the boss key; 10006 is ignored by design.
  map[kCmdWindowClosed] = &CFlashPeer::OnWindowClosed;
  map[kCmdIgnored] = &CFlashPeer::OnNothing;
  map[kCmdBossKey] = &CFlashPeer::OnBossKey;
}

HRESULT CFlashPeer::Open() noexcept {
  // Passes itself as the event sink, so the peer must stay alive until ClosePeer, which the
  // destructor calls.
  return OpenPeer(kFlashHallId, {kBoxProductId, 1000003, 1000004}, this);
}

// Both interfaces are answered with the same IPiperoEvent pointer, and each success is counted
// with AddRef, which the holder balances with Release.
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
  // A missing key falls back to a default: a command holding only "_Op" reaches the owner with
  // saved false and an empty token.
  const std::wstring op = command.HasKey("_Op") ? command.Item("_Op").GetText() : std::wstring();
  const bool saved = command.HasKey("bSaved") && command.Item("bSaved").GetInt() != 0;
  const std::string token = command.HasKey("QueryToken") ? command.Item("QueryToken").GetBytes() : std::string();
  owner_->OnBoxReply(op, saved, token);
  return 0;
}

int CFlashPeer::OnCloseWindow(const ZkDataRef&) {
  owner_->OnCloseRequest();
  return 0;
}

int CFlashPeer::OnWindowClosed(const ZkDataRef& command) {
  // A command without "HallID" is reported as hall 0.
  owner_->OnWindowClosed(command.HasKey("HallID") ? static_cast<LONG>(command.Item("HallID").GetInt()) : 0);
  return 0;
}

int CFlashPeer::OnBossKey(const ZkDataRef& command) {
  const LONG hall = command.HasKey("HallID") ? static_cast<LONG>(command.Item("HallID").GetInt()) : 0;
  const std::wstring game = command.HasKey("GameID") ? command.Item("GameID").GetText() : std::wstring();
  const int64_t key = command.HasKey("BossKeyResult") ? command.Item("BossKeyResult").GetInt() : 0;
  // A key code is one byte; anything else is no key this window could adopt.
  owner_->OnBossKeyNews(hall, game, key > 0 && key < 256 ? static_cast<DWORD>(key) : 0);
  return 0;
}

int CFlashPeer::OnNothing(const ZkDataRef&) { return 0; }

}  // namespace qorvin::flash
