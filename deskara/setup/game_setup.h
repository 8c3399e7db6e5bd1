// CGameSetup: installs a downloaded PC game by running its self-extracting installer silently
// in the store's "Games" folder on a worker thread, measures the installation's progress from
// the changes a directory watch sees, imports the game's registry files (the game's own keys
// only, written through the registry functions) and uninstalls it again.
// Results reach the owning item (its GameSetupEvent) through messages sent to a message-only
// window of this object, so the item handles them on the thread that attached it. An installer
// that ran and failed (an error exit, an archive cut short, the time limit) leaves nothing behind
// in the game's installation folder but the item's part files, so a half-written program file
// is never mistaken for an installed game.
//
// Threads: Attach, Install, Uninstall, Cancel and Stop run on the attaching thread, as does
// every GameSetupEvent call. Each installation runs on a worker thread of its own with a
// measuring thread beside it; `lock_` guards the installer process handle they share with
// Cancel, and the installed-bytes count is atomic.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qorvin::deskara {

// The callback of a CGameSetup; CGameItem derives from it. Slot order is fixed.
class GameSetupEvent {
 public:
  enum Code : int { kInstalled = 0, kInstallFailed = 1, kUninstalled = 2, kUninstallFailed = 3 };
  // `folder` is the "Games" folder for codes 0 and 1 (empty when the installer did not start),
  // empty otherwise.
  virtual void OnSetupResult(const std::wstring& gameId, int code, const std::wstring& folder) {
    (void)gameId, (void)code, (void)folder;
  }
  virtual void OnSetupProgress(const std::wstring& gameId, int percent) { (void)gameId, (void)percent; }
  // The installer was not started because it or a part is not trusted: `reason` in plain words.
  // Comes right before OnSetupResult with code 1.
  virtual void OnSetupRefused(const std::wstring& gameId, const std::wstring& reason) { (void)gameId, (void)reason; }
  // The file name of the item's part named `partName` ("1234_1"), empty when there is none.
  virtual void PartFileName(std::wstring* fileName, const std::wstring& partName) {
    (void)partName;
    fileName->clear();
  }

 protected:
  ~GameSetupEvent() = default;
};

// A part to verify before the installer runs: its file and the MD5 the document names.
struct PartCheck {
  std::wstring path;
  std::string md5;
};

class CGameSetup {
 public:
  // Window messages of the hidden window.
  static constexpr UINT kInstalled = WM_USER + 1;
  static constexpr UINT kInstallFailed = WM_USER + 2;
  static constexpr UINT kUninstalled = WM_USER + 3;
  static constexpr UINT kUninstallFailed = WM_USER + 4;
  static constexpr UINT kStartTimer = WM_USER + 5;
  static constexpr UINT kStopTimer = WM_USER + 6;
  static constexpr UINT kProgress = WM_USER + 7;
  static constexpr UINT kRefused = WM_USER + 8;  // wParam: the reason, lParam: the game id

  CGameSetup() = default;
  ~CGameSetup();
  CGameSetup(const CGameSetup&) = delete;
  CGameSetup& operator=(const CGameSetup&) = delete;

  // Stores the event (which must outlive this object or Stop) and creates the hidden window.
  [[nodiscard]] HRESULT Attach(GameSetupEvent* event) noexcept;
  // Every delete of this object stays inside this folder (the store's "Games" folder).
  void SetDeleteBoundary(const std::wstring& gamesFolder) { boundary_ = gamesFolder; }
  // Parts checked on the worker thread before the installer runs; a mismatch deletes the part
  // and fails the installation.
  void SetPartChecks(std::vector<PartCheck> checks) { checks_ = std::move(checks); }
  // The longest an installer may run before it is ended and the installation fails.
  void SetInstallTimeLimit(DWORD ms) { timeLimitMs_ = ms; }

  // Starts an installation; E_FAIL when an argument is missing. `expectedMb` sizes the progress.
  [[nodiscard]] HRESULT Install(const std::wstring& gameId, const std::wstring& installerPath,
                                const std::wstring& folder, uint64_t expectedMb, int clientParts, int reserved) noexcept;
  // Imports the uninstall registry file and deletes the game's files, on this thread.
  void Uninstall(const std::wstring& gameId, const std::wstring& folder, const std::wstring& gameName) noexcept;
  // Ends a running installation; unless `keepFiles`, the installation folder is emptied except
  // for the item's part files. A cancelled installation is left to this clean-up alone.
  void Cancel(bool keepFiles) noexcept;
  // Cancels and waits for the worker threads (dispatching what they send meanwhile).
  void Stop() noexcept;

  bool Installing() const noexcept { return installing_; }
  uint64_t ExpectedBytes() const noexcept { return expectedBytes_; }
  HWND window() const noexcept { return window_; }

  // Registry import from `folder` (the install or the uninstall file), written through the
  // registry functions: the game's own keys go in, every other key is left out with its values
  // (registry_file.h). True when the file is absent or went in whole; false when something in it
  // was refused or it is not a registry file. The installation goes on either way.
  static bool ImportRegistryFile(const std::wstring& folder, bool install);

 private:
  struct Job;
  struct MeasureContext;
  static DWORD WINAPI WorkerMain(void* context);
  static DWORD WINAPI MeasureMain(void* context);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void RunInstallation(Job* job);
  // Tells the window thread why the installation was refused, then that it failed.
  void Refuse(Job* job, const std::wstring& reason);
  void Measure(HANDLE directory, HANDLE stop, const std::wstring& games);
  // The lower-case file names of the item's parts "<id>_1".."<id>_99" and "<id>_p1".."<id>_p99",
  // asked from the event on the attaching thread.
  std::set<std::wstring> PartFileNames(const std::wstring& gameId);
  void EmptyFolderKeepingParts(const std::wstring& folder, const std::set<std::wstring>& keep, bool removeFolders);

  GameSetupEvent* event_ = nullptr;
  HWND window_ = nullptr;
  std::wstring gameId_, installer_, folder_, boundary_;
  std::vector<PartCheck> checks_;
  uint64_t expectedBytes_ = 0;
  uint64_t freeBytes_ = 0;  // free space of the installation drive at start; kept for reference
  std::atomic<uint64_t> installedBytes_{0};
  std::mutex lock_;                  // guards process_ and measuredFile_
  HANDLE process_ = nullptr;         // the running installer
  std::wstring measuredFile_;        // the file the measuring thread saw grow last
  HANDLE cancel_ = nullptr;          // manual-reset; set by Cancel and Stop
  std::vector<HANDLE> workers_;
  DWORD timeLimitMs_ = 60 * 60 * 1000;
  bool installing_ = false;
};

}  // namespace qorvin::deskara
