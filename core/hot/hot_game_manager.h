// CHotGameManager: the hot (recommended) games of one category. It downloads the category's list
// "/hotjs/hot_<n>.js" from the static content server, reads the JSON object in it, and hands each
// game (at most 100 per list) to the skin as an `AddHotGame` event with a Tabrix object of the
// game's keys, deriving the hall id from "game_type" where the list gives none; every game's
// icon is queued at the front of the icon downloader. Nothing retries a failed download.
//
// Threads: everything runs on the core's UI thread (the download engine calls back on it).
#pragma once

#include <windows.h>

#include <set>
#include <string>

#include "file_download_manager.h"
#include "game_manager.h"
#include "script_data_loader.h"
#include "zkdata_ref.h"

namespace qorvin {

class CHotGameManager final : public FileDownloadEvent {
 public:
  static constexpr int kMaxGamesPerList = 100;

  // Raises an event through the owner core's Notify.
  using RaiseFn = void (*)(void* owner, const wchar_t* event, const VARIANT* p1, const VARIANT* p2);
  // Queues a download (CFileDownloadManager::DownloadFile unless a test replaces it).
  using DownloadFn = int (*)(FileDownloadEvent* event, FileDownloadSetting* setting);

  struct Config {
    std::wstring content_server;                          // "http://host[:port]" of the static content
    const ZkDataModule* module = nullptr;                 // decodes the lists (not owned)
    ScriptDataLoader* loader = nullptr;                   // makes the Tabrix objects (not owned)
    GameLibraryServices::IconQueue* icons = nullptr;      // the icon downloader (not owned)
    DownloadFn download = &CFileDownloadManager::DownloadFile;
  };

  CHotGameManager() = default;
  ~CHotGameManager();  // cancels the downloads still running, which would call back
  CHotGameManager(const CHotGameManager&) = delete;
  CHotGameManager& operator=(const CHotGameManager&) = delete;

  // INIT: the services and the owner; UNINIT clears the owner, after which lists still arriving
  // raise nothing (their icons are still queued).
  void Init(const Config& config, RaiseFn raise, void* owner);
  void Clear() noexcept;

  // STARTGETHOTGAME: the first call downloads the current category, later calls do nothing.
  void StartGetHotGame();
  // CHANGEHOTGAMECLS: sets the category and downloads it, every time.
  void ChangeCategory(LONG category);

  LONG category() const noexcept { return category_; }
  bool started() const noexcept { return started_; }

  // FileDownloadEvent: a completed list is read (status 2); anything else is ignored.
  void OnDownloadEvent(FileDownloadInfo* info) override;
  // Reads one downloaded list and raises its games (public for tests).
  void HandleList(const std::string& text) noexcept;

 private:
  void Download(LONG category);

  Config config_;
  RaiseFn raise_ = nullptr;
  void* owner_ = nullptr;
  bool started_ = false;
  LONG category_ = 1;
  int raised_ = 0;
  std::set<std::string> running_;  // URLs of the downloads that may still call back
};

}  // namespace qorvin
