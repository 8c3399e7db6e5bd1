// The game box core's life: construction, SUBINIT, INIT and UNINIT in their order, the hidden
// window's messages and timers, the start command line, and the server configuration download.
#include <windows.h>
#include <shlwapi.h>

#include "app_data.h"
#include "deploy_settings.h"
#include "lumora_core.h"
#include "start_command_line.h"
#include "text_convert.h"
#include "zkdata_library.h"

namespace qorvin {

CLumoraCore::CLumoraCore(IUnknown* outer) noexcept : CScriptedComponent(outer) {}

CLumoraCore::~CLumoraCore() {
  // The engine must not call back into a destroyed object.
  if (!serverConfigUrl_.empty()) CFileDownloadManager::CancelDownloadFile(serverConfigUrl_.c_str());
  if (bossKeyRegistered_ && window_.hwnd()) UnregisterHotKey(window_.hwnd(), kBossKeyHotKeyId);
  window_.Destroy();
}

HRESULT CLumoraCore::OnFinalConstruct() noexcept try {
  // Other processes find the running game box by this window's title. Without the window the
  // core still works; its messages and timers are then missing.
  (void)window_.Create(this, kWindowTitle);
  // The inter-process commands are the halls'.
  PeerCommandMap().clear();
  FillHallCommandMap();
  zkDataRequested_ = ZkDataLibrary::Instance().Request();
  SetPeerDataModule(ZkDataLibrary::Instance().module());
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::QueryExtraInterface(REFIID riid, void** ppv) noexcept {
  if (IsEqualIID(riid, __uuidof(IPiperoEvent))) {
    *ppv = static_cast<IPiperoEvent*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CLumoraCore::SubInit(const VARIANT&, const VARIANT&, VARIANT*) try {
  RunSubInit();
  return S_OK;
}
CATCH_RETURN()

void CLumoraCore::RunSubInit() {
  if (ApplyPendingUpdate()) RunUninit();
  InitHallPeers();
}

HRESULT CLumoraCore::Init(const VARIANT& p1, const VARIANT&, VARIANT*) try {
  if (initDone_) return S_OK;
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{inInit_};
  inInit_ = true;
  // The start statistic, the run's start time, and INIT counts as done from here on.
  SendCoreStat(L"103", std::wstring());
  runStart_ = GetTickCount();
  initDone_ = true;
  // The settings file and the root of the games' data.
  configPath_ = ConfigPath();
  gameDataRoot_ = GetAppDataFolder() + L"\\Qorvinia\\GameManager";
  // A pending module update and the hall peers, as SUBINIT does.
  RunSubInit();
  // The managers: icons, library, hot games, advertisements.
  StartIconWorker();
  InitGameLibrary();
  InitHotGames();
  CreateAdManager();
  // The command line, the boss key, and a hidden window for an automatic start.
  HandleCommandLine();
  ReadBossKey();
  (void)RegisterBossKey();
  if (autoStart_) (void)Notify(L"HideWindow");
  // The UI's main window, the drop target; p1 is its handle as a 32-bit integer.
  VARIANT handle;
  VariantInit(&handle);
  if (SUCCEEDED(VariantChangeType(&handle, const_cast<VARIANT*>(&p1), 0, VT_I4)))
    mainWindow_ = reinterpret_cast<HWND>(static_cast<INT_PTR>(V_I4(&handle)));
  InitDragDrop(mainWindow_);
  // Tips, then the timers of the server settings and of the library's periodic save.
  InitTips();
  if (window_.hwnd()) {
    SetTimer(window_.hwnd(), kTimerServerConfig, 5000, nullptr);
    SetTimer(window_.hwnd(), kTimerSaveLibrary, 300000, nullptr);
  }
  inInit_ = false;
  if (exitAfterInit_) {
    // The uninstaller asked while INIT ran; its request is carried out now that the managers
    // exist, so UNINIT finds everything it tears down.
    RunUninit();
    TerminateProcess(GetCurrentProcess(), 0);
  }
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::Uninit(const VARIANT&, const VARIANT&, VARIANT*) try {
  RunUninit();
  return S_OK;
}
CATCH_RETURN()

void CLumoraCore::RunUninit() {
  // Downloads stop first, the server settings' fetch with them.
  CFileDownloadManager::Uninit();
  serverConfigUrl_.clear();
  // The workers: icons, hot games, tips.
  StopIconWorker();
  ClearHotGames();
  StopTips();
  // Another process may take the boss key over.
  if (window_.hwnd() && bossKeyRegistered_) UnregisterBossKey(/*announce=*/true);
  // The managers go, the library saved on its way out; then the hall peers.
  CFileDownloadManager::Uninit();
  DestroyAdManager();
  ShutdownGameLibrary();
  CloseHallPeers();
  // The end statistic, then the hidden window and the data library.
  SendCoreStat(L"104", std::wstring());
  if (window_.hwnd()) window_.Destroy();
  if (zkDataRequested_) {
    zkDataRequested_ = false;
    ZkDataLibrary::Instance().Release();
  }
}

void CLumoraCore::HandleCommandLine() {
  const StartCommandLine line = ParseStartCommandLine(GetCommandLineW());
  if (line.autoStart) autoStart_ = true;
  if (line.activateTab >= 0) {
    VARIANT tab;
    VariantInit(&tab);
    V_VT(&tab) = VT_I4;
    V_I4(&tab) = line.activateTab;
    (void)Notify(L"ActivateTab", &tab);
  }
  if (line.hallId != -1) StartHall(line.hallId, GetCommandLineW());
  if (line.startType == L"flash") {
    SendHallOperation(kFlashHallId, L"BringWndToTop");
    (void)Notify(L"StartFromFlash");
  } else if (line.startType == L"flashmore") {
    (void)Notify(L"StartFromFlashMore");
  }
}

bool CLumoraCore::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* answer) {
  *answer = 0;
  switch (message) {
    case kMsgIconDownloaded:
      OnIconDownloaded(wParam, lParam);
      return true;
    case kMsgActivateMainWnd:
      (void)Notify(L"ActivateMainWnd");
      return true;
    case kMsgUninitAndExit:
      if (inInit_) {
        exitAfterInit_ = true;
        return true;
      }
      RunUninit();
      TerminateProcess(GetCurrentProcess(), 0);
      return true;
    case kMsgFlashRButtonDown: {
      const DWORD packed = static_cast<DWORD>(lParam);
      VARIANT x, y;
      VariantInit(&x);
      VariantInit(&y);
      V_VT(&x) = VT_I4;
      V_I4(&x) = static_cast<SHORT>(LOWORD(packed));
      V_VT(&y) = VT_I4;
      V_I4(&y) = static_cast<SHORT>(HIWORD(packed));
      (void)Notify(L"OnFlashRBtnDown", &x, &y);
      return true;
    }
    case kMsgGameStarted:
      OnGameStarted(wParam, lParam);
      return true;
    case kMsgHallWork:
      halls_.RunPendingWork();
      return true;
    case WM_TIMER:
      if (wParam == kTimerServerConfig) {
        KillTimer(window_.hwnd(), kTimerServerConfig);
        StartServerConfigDownload();
        return true;
      }
      if (wParam == kTimerSaveLibrary) {
        SaveGameLibrary();
        return true;
      }
      return false;
    default:
      return false;
  }
}

std::wstring CLumoraCore::ServerConfigUrl() const {
  return L"http://" + deploy::Setting(deploy::Key::StaticServer) + L"/servercfg.js";
}

void CLumoraCore::StartServerConfigDownload() {
  const std::string url = ToAnsi(ServerConfigUrl());
  if (url.empty()) return;
  FileDownloadSetting setting;
  setting.url = url;
  setting.type = 2;  // plain HTTP: the completion carries the bytes
  setting.reserved1 = 0;
  setting.reserved2 = 0;
  serverConfigUrl_ = url;
  CFileDownloadManager::DownloadFile(this, &setting);
}

void CLumoraCore::OnDownloadEvent(FileDownloadInfo* info) {
  if (!info || serverConfigUrl_.empty() || info->url != serverConfigUrl_) return;
  if (info->status != 2 && info->status != 6) return;
  serverConfigUrl_.clear();
  if (info->status != 2) return;  // a failed download raises nothing
  unique_variant value;
  if (FAILED(value.set_bstr(FromAnsi(info->result)))) return;
  (void)Notify(L"ServerCfg", value.get());
}

}  // namespace qorvin
