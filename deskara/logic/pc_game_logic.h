// CPCGameLogic: the PC game hall component (coclass `PCGameLogic` of Deskara.dll) on the
// scripted component frame. It keeps one CGameItem per game the skin adds, shares one
// information cache and one emulator manager among them, and turns the items' status messages
// into "GameStatusChanged" events from its hidden window.
//
// Threads: the component, its window, its items and every download event live on the thread
// that created it (the skin's STA thread).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "deskara.h"
#include "emulator_mgr.h"
#include "game_hall.h"
#include "game_info_cache.h"
#include "game_item.h"
#include "scripted_component.h"

namespace qorvin {

class CPCGameLogic final : public CScriptedComponent<CPCGameLogic, IPCGameLogic>,
                           public deskara::GameHall,
                           public deskara::GameInfoOwner {
 public:
  static constexpr const IID* kInterfaceIid = &IID_IPCGameLogic;
  static constexpr const IID* kEventsIid = &DIID__IPCGameLogicEvents;
  static constexpr const CLSID* kClassId = &CLSID_PCGameLogic;
  static constexpr UINT kGameStatusMessage = WM_USER + 8;

  using CScriptedComponent::CScriptedComponent;
  ~CPCGameLogic() override;

  // The component's whole method table, one row per method.
  static Methods::Table MethodTable() noexcept;
  HRESULT OnFinalConstruct() noexcept;

  // GameHall
  std::wstring StorePath() const override { return storePath_; }
  std::wstring ManagerFolder() const override { return managerFolder_; }
  deskara::CGameInfoCache& InfoCache() override { return infoCache_; }
  deskara::CEmulatorMgr& Emulators() override { return emulators_; }
  std::string PartUrlKeyText() const override;
  void PostGameStatus(const std::wstring& gameId) override;
  void Fire(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) override;
  void FireConfigDownloadOk(const std::wstring& gameId, const ZkDataRef& info) override;

  // GameInfoOwner
  void OnGameInfoArrived(const std::wstring& gameId) override;

 private:
  HRESULT Init(const VARIANT&, const VARIANT&, VARIANT*);
  HRESULT AddGame(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  HRESULT CreateDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT PauseDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT ContinueDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT DeleteDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT GetGameInfo(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT GetGameStatus(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT SetupGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT CancelSetupGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT UninstallGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT StartGame(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT SetStorePath(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT OpenGamePath(const VARIANT& param1, const VARIANT&, VARIANT* result);
  HRESULT DeleteGame(const VARIANT& param1, const VARIANT& param2, VARIANT* result);

  // Finds the item of a game-ID parameter; E_INVALIDARG when it is not a BSTR.
  HRESULT FindItem(const VARIANT& param, deskara::CGameItem** item);
  // Runs `action` on the item of `param` and answers yes/no (item found).
  template <class Action>
  HRESULT WithItem(const VARIANT& param, VARIANT* result, Action action);
  ZkDataRef StatusMap(const deskara::CGameItem& item) const;
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  std::map<std::wstring, std::unique_ptr<deskara::CGameItem>> items_;
  std::wstring storePath_, managerFolder_;
  deskara::CGameInfoCache infoCache_;
  deskara::CEmulatorMgr emulators_;
  bool zkdataRequested_ = false;
};

}  // namespace qorvin
