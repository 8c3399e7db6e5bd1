// CSwiftelCore: the flash game hall component (coclass `SwiftelLogic` of Swiftel.dll) on the
// scripted component frame, one per flash game window process. Scripts drive it through `call`,
// whose method names are looked up in the table that swiftel_core.cpp lists, and it answers
// through `Notify`. It follows the flash game hall's call style: an unknown method raises
// "ErroMethod" and `call` returns S_OK, whatever a handler returns.
//
// Besides the script it talks to the game box core through its peer (product 1000002) and to
// other starts of the window program through its message-only window, whose title another
// start finds to hand over its command line with WM_COPYDATA.
//
// Threads: methods, window messages and events run on the thread that created the component.
// The peer's commands arrive on the peer's receiver thread: the reply to a saved query is taken
// there under replyLock_ (it ends the wait of the component's thread), everything else is
// posted to the window.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "file_download_manager.h"
#include "flash_command_line.h"
#include "flash_icons.h"
#include "flash_peer.h"
#include "flash_window_handover.h"
#include "scripted_component.h"
#include "session_mute.h"
#include "swiftel.h"
#include "unique_handle.h"

namespace qorvin {

class CSwiftelCore final : public CScriptedComponent<CSwiftelCore, ISwiftelLogic, qorvin::CallStyle::FlashHall>,
                           private flash::IFlashPeerOwner,
                           private FileDownloadEvent {
 public:
  static constexpr const IID* kInterfaceIid = &IID_ISwiftelLogic;
  static constexpr const IID* kEventsIid = &DIID__ISwiftelEvents;
  static constexpr const CLSID* kClassId = &CLSID_SwiftelLogic;

  // Title of the component's window, by which other starts of the window program find it.
  static constexpr const wchar_t* kWindowTitle = kFlashWindowTitle;
  // Title of the game box core's window.
  static constexpr const wchar_t* kBoxWindowTitle = L"{F2FBFC08-DE8B-4458-A23F-C56D36B770D7}";
  // Title of the companion program's window, without which the box is not asked.
  static constexpr const wchar_t* kCompanionWindowTitle = L"{82FBBC08-DE8B-4458-A23F-C56D36B770D7}";
  // How long a saved query waits for the box's answer.
  static constexpr DWORD kSavedQueryWait = 1000;

  explicit CSwiftelCore(IUnknown* outer) noexcept;
  ~CSwiftelCore();

  HRESULT OnFinalConstruct() noexcept;

  // The component's whole method table, one row per method.
  static Methods::Table MethodTable() noexcept;

  // Handlers (one per row of the table).
  HRESULT Init(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Uninit(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Exit(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetVersionInt(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetVersionString(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetLocalGameFilePath(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT StoreFlashGame(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT IsFlashGameStored(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetCurrentFlashGameId(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetStartType(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetIsSaved(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SaveToLumora(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT ShowWebPage(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Report(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SetFlashGameTitle(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SetFlashGameId(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetLocalPageFilePath(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT IsLocalPageFileExist(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SetCallback(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT GetCmdLineParam(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SetMute(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SetSpeed(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Snapshot(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT CheckMainGame(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT OpenFolder(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Pause(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Resume(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT DownloadFlash(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT DownloadRelate(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Grade(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT StartGameFromRe(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT UpdateLocalPageFiles(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT LaunchLumora(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT InstallLumora(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT InstallLumoraCancel(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT DownloadIcon(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;

 private:
  // IFlashPeerOwner, on the peer's receiver thread.
  void OnBoxReply(const std::wstring& op, bool saved, const std::string& token) noexcept override;
  void OnCloseRequest() noexcept override;
  void OnWindowClosed(LONG hallId) noexcept override;
  void OnBossKeyNews(LONG hallId, const std::wstring& gameId, DWORD keyCode) noexcept override;

  // The boss key (on the component's thread): the setting, the registration and its retry,
  // and what other windows tell about it.
  void ReadBossKeySetting();
  void RegisterBossKey();
  void SendBossKeyResult(DWORD keyCode) noexcept;
  void OnBossKeyTimer();
  void HandleBossKeyNews(LONG hallId, const std::wstring& gameId, DWORD keyCode);
  // The boss key's window messages; false for any other message.
  bool OnBossKeyMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  void OnCommandLineHandedOver(const COPYDATASTRUCT* data) noexcept;

  // FileDownloadEvent, on the component's thread (the download engine runs there).
  void OnDownloadEvent(FileDownloadInfo* info) override;
  // INIT: the game's information script, from the local copy (message 2025) when the game is
  // stored, else from the static content server.
  void StartInformationScript();
  void OnStoredGameScript() noexcept;
  // Message 1025: an icon is in place (lParam: the game id, which this deletes).
  void OnIconReady(LPARAM lParam) noexcept;
  // Raises "getflashinfo" or "getrelate" for the script in `file`.
  void RaiseScript(const std::wstring& file, const std::wstring& flashPath);
  // Starts the download of a game's flash file (a library download, moved into the store
  // when it completes), cancelling another flash file's download.
  void StartFlashDownload(const std::wstring& url, const std::wstring& gameId);
  // A finished flash download: into the flash store and the local game register.
  void StoreDownloadedFlash(const FileDownloadInfo& info);
  // Invokes the script callback's default member with (event, param1, VT_EMPTY).
  void CallBack(const wchar_t* event, const VARIANT& param) noexcept;

  // Reads a command line into the game's values.
  void ReadCommandLine(const std::wstring& commandLine);
  // Marks the window with the game it shows now, so that another start of the window program
  // for that game finds it (an id that names no game leaves it unmarked).
  void MarkWindowGame() noexcept;
  // Whether the companion program is installed (its folder holds ZKUU.exe), and its path.
  static bool CompanionInstalled() noexcept { return !CompanionProgram().empty(); }
  static std::wstring CompanionProgram() noexcept;
  // The companion program's installer has been downloaded: checked, then run silently.
  void RunCompanionInstaller(const std::wstring& installer);
  void RaiseInstallError(int code) noexcept;
  void OnInstallerTimer() noexcept;
  // "-autoaddgame" of the command line, at INIT.
  void AutoAddGame();
  // The game box's answer to "is this game saved", waited for at most kSavedQueryWait.
  bool AskBoxWhetherSaved() noexcept;
  // A value of the game in FlashInfo.ini, section "FlashGameInfo", key `prefix` + game id.
  std::wstring GameInfoValue(const wchar_t* prefix, const std::wstring& gameId) const;
  bool WriteGameInfoValue(const wchar_t* prefix, const std::wstring& gameId, const std::wstring& value) const;

  // Stores the game locally (from the URL cache when it is there) and makes its desktop
  // shortcut through the shortcut helper; true when the shortcut was made.
  bool StoreGame(const std::wstring& id, const std::wstring& url, const std::wstring& name);

  std::wstring ProgramPath() const;
  std::wstring ProgramFolder() const;
  std::wstring FlashInfoPath() const { return gameManagerFolder_ + L"\\Config\\FlashInfo.ini"; }
  std::wstring FlashStoreFolder() const;

  flash::FlashCommandLine commandLine_;
  std::vector<std::wstring> processArgs_;
  std::wstring gameManagerFolder_;
  std::wstring settingsPath_;
  int writeToConfig_ = 1;
  DWORD initTicks_ = 0;
  bool initialised_ = false;
  bool zkdataRequested_ = false;

  // Downloads this component asked for, by URL: a completion is matched to exactly what was
  // requested (on the component's thread only).
  std::string scriptUrl_;     // the game's information script
  std::wstring scriptPath_;   // where it is saved
  std::string relateUrl_;     // the related-games list
  std::string flashUrl_;      // the flash file being downloaded ("" when none)
  std::string companionUrl_;  // the companion program's installer
  std::wstring flashGameId_;  // the game it belongs to
  DWORD flashTicks_ = 0;
  bool downloadsUsed_ = false;

  // The boss key: Alt + bossKeyCode_, hot-key id 0xC001 on the component's window.
  static constexpr int kBossKeyId = 0xC001;
  static constexpr UINT_PTR kBossKeyTimer = 1001;
  DWORD bossKeyCode_ = 'Q';
  bool holdsBossKey_ = false;  // this process holds the registration
  bool bossKeyKnown_ = false;  // the key code in use is known (ours or another window's)

  // The companion program's installer while it runs, watched by timer kInstallerTimer.
  static constexpr UINT_PTR kInstallerTimer = 29284;
  unique_handle installer_;

  HWND window_ = nullptr;
  std::wstring markedGameId_;  // the game id the window is marked with ("" when none)
  com_ptr<IDispatch> callback_;
  audio::CSessionMute mute_;  // endpoints captured from INIT to UNINIT
  flash::CFlashIconDownloader icons_;  // worker from the first DOWNLOADICON to UNINIT
  flash::CFlashPeer peer_;

  // The saved query: the component's thread arms it and waits, the receiver thread answers.
  // The transport does not say who sent a reply, so each query carries a fresh random token
  // that the box sends back; a reply without the waiting query's token is not the box's.
  std::mutex replyLock_;
  unique_handle replyEvent_;
  bool awaitingReply_ = false;  // guarded by replyLock_
  bool savedReply_ = false;     // guarded by replyLock_
  std::string queryToken_;      // guarded by replyLock_
};

}  // namespace qorvin
