// The flash hall's peer: product 1000002 talking to the game box core (1000000) and the
// co-maker's halls (1000003, 1000004) with BEN-encoded ZkData commands. It decodes what the
// others send and hands each command to its owner; what to do with it is the owner's business.
//
// Threads: the On... calls of the owner run on the peer's receiver thread.
#pragma once

#include <windows.h>

#include <string>

#include "ipc_peer_impl.h"
#include "zkdata_ref.h"

namespace qorvin::flash {

constexpr LONG kFlashHallId = 1000002;
constexpr LONG kBoxProductId = 1000000;

// Posted to the component's window by INIT when the game is played from its local copy.
constexpr UINT kStoredGameMessage = 2025;

enum : LONG {
  kCmdSaveToBox = 10001,     // to the box: add the game to the library
  kCmdBoxReply = 10003,      // from the box: "_Op" "RetFlashSaved" / "BringWndToTop", "bSaved", "QueryToken"
  kCmdWindowClosed = 10004,  // both ways: a flash window ended
  kCmdIgnored = 10006,
  kCmdIsSaved = 10007,       // to all: is the game in the library?
  kCmdBossKey = 10008,
  kCmdCloseWindow = 10009,   // from the box: close this window
  kCmdWindowStarted = 10022, // to the box: this window shows a game
};

class IFlashPeerOwner {
 public:
  // A reply of the box; `token` is the "QueryToken" it carries ("" when none).
  virtual void OnBoxReply(const std::wstring& op, bool saved, const std::string& token) noexcept = 0;
  virtual void OnCloseRequest() noexcept = 0;
  // Another window of some hall ended (10004).
  virtual void OnWindowClosed(LONG hallId) noexcept = 0;
  // A window's news about the boss key (10008): the key code it holds, or 0 when it failed.
  virtual void OnBossKeyNews(LONG hallId, const std::wstring& gameId, DWORD keyCode) noexcept = 0;

 protected:
  ~IFlashPeerOwner() = default;
};

class CFlashPeer final : public CIPCPeerImpl<CFlashPeer> {
 public:
  // `zkdata` decodes received commands and `owner` receives them; both outlive the peer's
  // open time (ClosePeer before they go).
  CFlashPeer(const ZkDataModule* zkdata, IFlashPeerOwner* owner) noexcept;
  ~CFlashPeer() { ClosePeer(); }
  CFlashPeer(const CFlashPeer&) = delete;
  CFlashPeer& operator=(const CFlashPeer&) = delete;

  // Opens the peer as the flash hall with its three partners.
  [[nodiscard]] HRESULT Open() noexcept;

  // IUnknown: the peer lives inside the component and is closed before it goes; the count only
  // tells the transport's holds apart.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

 private:
  int OnBoxReply(const ZkDataRef& command);
  int OnCloseWindow(const ZkDataRef& command);
  int OnWindowClosed(const ZkDataRef& command);
  int OnBossKey(const ZkDataRef& command);
  int OnNothing(const ZkDataRef& command);

  IFlashPeerOwner* owner_;
  volatile LONG refs_ = 0;
};

}  // namespace qorvin::flash
