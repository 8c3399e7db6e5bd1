// CLumoraCore: the game box core component (coclass `LumoraCore` of Lumora.dll) on the
// scripted component frame. Scripts drive it through `call`, whose method names are looked up
// in the table of method_table.cpp, and it answers through `Notify`. Besides the frame it is
// the peer event sink of the peer mixin, the download engine's callback, and the owner of a
// hidden message-only window that other processes find by its title.
//
// The class is spread over folders by concern; each .cpp defines the members of its own group:
//   lifecycle/  construction, SUBINIT/INIT/UNINIT, the hidden window and its messages, timers,
//               the start command line, and the steps that belong to the core's managers
//   config/     "MD.cfg" (GETCONFIG, SETCONFIG, OPENINSTALLFOLDER), the boss key, start with
//               Windows, and the small system operations (LOADDLL, RELOCATEMEMORY, ...)
//   stats/      statistics and the peer id (GETPEERID, ADDSTAT, FEEDBACK, ...)
//   update/     the module update methods and SUBINIT's pending-update check (the update's
//               own logic is the library beside them, module_update.h)
//   library/    the local game library, its methods, game information and icons (CoreLibrary)
//   halls/      the hall list, starting halls and games, the halls' processes and commands,
//               and the hall module downloader (HallManager, CGameHallDownloader)
// Later subsystems of the core (game library, game information, module update, halls, hot
// games, advertisements, store folder) add their folder, members and table rows beside these.
//
// Threads: everything runs on the thread that created the object (the skin's UI thread),
// except the peer command handlers, which run on the peer's receiver thread (see
// ipc_peer_impl.h).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "ad_manager.h"
#include "core_library.h"
#include "core_update_owner.h"
#include "core_window.h"
#include "drag_drop_mgr.h"
#include "game_item_drag.h"
#include "file_download_manager.h"
#include "hall_manager.h"
#include "hot_game_manager.h"
#include "ipc_peer_impl.h"
#include "lumora.h"
#include "scripted_component.h"
#include "store_folder_mover.h"
#include "tips_manager.h"

namespace qorvin {

class CLumoraCore final : public CScriptedComponent<CLumoraCore, ILumoraCore>,
                          public CIPCPeerImpl<CLumoraCore>,
                          public FileDownloadEvent,
                          private CoreWindow::Target,
                          private halls::HallHost {
 public:
  static constexpr const IID* kInterfaceIid = &IID_ILumoraCore;
  static constexpr const IID* kEventsIid = &DIID__ILumoraCoreEvents;
  static constexpr const CLSID* kClassId = &CLSID_LumoraCore;

  // Identifiers of this Part's window messages, timers and hot key.
  static constexpr UINT kMsgIconDownloaded = WM_USER + 1;  // 1025
  static constexpr UINT kMsgActivateMainWnd = WM_USER + 2;  // 1026
  static constexpr UINT kMsgUninitAndExit = 2024;
  static constexpr UINT kMsgFlashRButtonDown = 6024;
  static constexpr UINT kMsgGameStarted = 7031;
  // Posted by the peer's receiver thread: hall commands wait for the UI thread.
  static constexpr UINT kMsgHallWork = WM_APP + 0x2F1;
  static constexpr UINT_PTR kTimerServerConfig = 1003;
  static constexpr UINT_PTR kTimerSaveLibrary = 1004;
  static constexpr int kBossKeyHotKeyId = 0xC001;
  static constexpr LONG kGameBoxHallId = 1000000;
  static constexpr LONG kFlashHallId = 1000002;
  static constexpr const wchar_t* kWindowTitle = L"{F2FBFC08-DE8B-4458-A23F-C56D36B770D7}";

  explicit CLumoraCore(IUnknown* outer) noexcept;
  ~CLumoraCore();

  // IUnknown of the IPiperoEvent base: the object's one identity.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CScriptedComponent::QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return CScriptedComponent::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CScriptedComponent::Release(); }

  // The component's whole method table, one row per method.
  static Methods::Table MethodTable() noexcept;

  HRESULT OnFinalConstruct() noexcept;
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) noexcept;

  // FileDownloadEvent (the download engine's thread, which is this object's thread).
  void OnDownloadEvent(FileDownloadInfo* info) override;

  HWND hidden_window() const noexcept { return window_.hwnd(); }

  // ---- lifecycle/ ------------------------------------------------------------------------
  HRESULT SubInit(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT Init(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT Uninit(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- config/ ---------------------------------------------------------------------------
  HRESULT GetConfig(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT SetConfig(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT OpenInstallFolder(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetBossKey(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT SetBossKey(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetAutoStartStatus(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT SetAutoStart(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT IsAutoStart(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetVersionString(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT LoadDll(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT RelocateMemory(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT SetSpeedLimit(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- stats/ ----------------------------------------------------------------------------
  HRESULT GetPeerIdMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT AddStat(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT Feedback(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT SubmitFeedbackString(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- update/ ---------------------------------------------------------------------------
  HRESULT CheckModuleAutoUpdate(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT ContinueUpdateProc(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetModuleLatestVersion(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT DownloadModuleLatestVersion(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT StopDownloadModuleLatestVersion(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT InstallModuleLatestVersion(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- library/ --------------------------------------------------------------------------
  HRESULT AddGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT DeleteGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT SwapGameOrderMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT ResetGameOrderMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT ResetGameOrderByGameIdMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT ModifyGameItemInfoMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetGameInfoMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT OpenGamePathMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT CreateShortcutMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetRealFileMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- hot/ ------------------------------------------------------------------------------
  HRESULT StartGetHotGame(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT ChangeHotGameCls(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- ads/ ------------------------------------------------------------------------------
  HRESULT OnMainAdClick(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT ReportMainAdStat(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetFlashContainerFilePath(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetBigFlashViewFilePath(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- dragdrop/ -------------------------------------------------------------------------
  HRESULT OnDragGameItem(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- store/ ----------------------------------------------------------------------------
  HRESULT ChangeStorePath(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT GetChangeFolderState(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT CancelChangeFolder(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // ---- halls/ ----------------------------------------------------------------------------
  HRESULT StartGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT StartGameFromFlashMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT StartRecGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT DoGameOperationMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT CloseAllGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT CanLogoutMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
  HRESULT InstallGameHallFileMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result);

  // The hall peer holder (its process map, hall list and downloader).
  halls::HallManager& hall_manager() noexcept { return halls_; }

  // The game library and its information and icons; the halls' command 10001 hands started
  // games over through it (KeepStartedGame, then message 7031).
  CoreLibrary& game_library() noexcept { return library_; }

 private:
  // CoreWindow::Target: the hidden window's messages.
  bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* answer) override;

  // lifecycle/
  void RunSubInit();
  void RunUninit();
  void HandleCommandLine();
  void StartServerConfigDownload();
  std::wstring ServerConfigUrl() const;

  // The managers' parts of start-up and shutdown; each lives in its subsystem's folder.
  bool ApplyPendingUpdate();         // module update: true when the update program was started
  void InitHallPeers();              // halls: hall list, peer, "GetGameProcList"
  void CloseHallPeers();
  void StartHall(LONG hallId, const std::wstring& commandLine);
  void SendHallOperation(LONG hallId, const wchar_t* operation);
  void StartIconWorker();            // game information: icon download worker
  void StopIconWorker();
  void OnIconDownloaded(WPARAM wParam, LPARAM lParam);
  void InitGameLibrary();            // game library
  void SaveGameLibrary();
  void ShutdownGameLibrary();
  void OnGameStarted(WPARAM wParam, LPARAM lParam);
  void InitHotGames();               // hot games and drag-and-drop
  void ClearHotGames();
  void InitDragDrop(HWND mainWindow);
  void CreateAdManager();            // advertisements and tips
  void DestroyAdManager();
  void InitTips();
  void StopTips();

  // halls/
  void FillHallCommandMap();
  template <LONG Command>
  int OnHallCommand(const ZkDataRef& command) {
    return halls_.OnCommand(Command, command);
  }
  // halls::HallHost
  bool OpenHallPeer(const std::vector<LONG>& partners) noexcept override;
  void CloseHallPeer() noexcept override;
  bool SendHallCommand(LONG commandId, const ZkDataRef& command, LONG target) noexcept override;
  void RaiseHallEvent(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept override;
  bool ToScript(const ZkDataRef& map, VARIANT* out) noexcept override;
  CGameManager* HallLibrary() noexcept override;
  void OnHallGameStarted(IZkData* message) noexcept override;
  void PostHallWork() noexcept override;
  void RegisterBossKeyAgain() noexcept override;

  // config/
  // "MD.cfg" in the host program's folder. INIT sets it; a settings method called before INIT
  // uses the same file rather than the profile functions' default (win.ini).
  std::wstring ConfigPath() const;
  std::wstring ReadConfig(const wchar_t* section, const wchar_t* key, const wchar_t* fallback, DWORD size) const;
  void ReadBossKey();
  LONG RegisterBossKey();
  void UnregisterBossKey(bool announce);
  void SendBossKeyResult(DWORD key);
  void SendBossKeyReleased();

  // library/
  static void RaiseLibraryEvent(void* core, const wchar_t* event, const VARIANT* p1, const VARIANT* p2);

  // stats/
  void SendCoreStat(const wchar_t* code, const std::wstring& fragment);
  std::wstring CoreVersion() const;

  // update/
  core::ModuleUpdateOwner* UpdateEvents();

  friend class CoreTestAccess;
  friend class CoreUpdateOwner;  // raises the module update's events through Notify

  CoreUpdateOwner updateOwner_{this};

  CoreWindow window_;
  CoreLibrary library_{&CLumoraCore::RaiseLibraryEvent, this};
  halls::HallManager halls_;
  std::wstring configPath_;    // "MD.cfg" in the host program's folder; set by INIT
  std::wstring gameDataRoot_;  // application data + "\Qorvinia\GameManager"; set by INIT
  bool initDone_ = false;
  bool inInit_ = false;
  bool exitAfterInit_ = false;  // message 2024 arrived while INIT was running
  bool autoStart_ = false;
  wchar_t bossKey_ = L'Q';
  bool bossKeyRegistered_ = false;
  DWORD runStart_ = 0;
  HWND mainWindow_ = nullptr;
  bool zkDataRequested_ = false;
  ATOM bossKeyAtom_ = 0;
  std::string serverConfigUrl_;  // of the running configuration download, else empty
  CHotGameManager hotGames_;     // hot/
  std::unique_ptr<CAdManager> ads_;  // ads/: from INIT to UNINIT
  CTipsManager tips_;               // ads/
  // dragdrop/: the manager, then the main window's registration, which goes first.
  struct DropRegistration {
    DropTargetForwarder* target = nullptr;  // one reference, ours
    HWND window = nullptr;
    bool oleInitialized = false;
    ~DropRegistration();
    void Revoke() noexcept;
  };
  CDragDropMgr dragDrop_;
  DropRegistration dropRegistration_;
  GameItemDrag::DragLoopFn dragLoop_ = nullptr;  // null: the system's modal drag
  StoreFolderMover storeMover_;  // store/: its worker is stopped when the core goes
};

}  // namespace qorvin
