// CGameInfoMgr: the process-wide game information manager. For a (hall, game) it fetches the
// game's information script from the maker's content server (the URL per hall over the game's
// content path), prepares and decodes it as JSON, keeps the map in a cache keyed "%d-%s" (hall
// id, game id), and hands it to the receiver that asked (the game library's merge). A cached
// game answers at once, without a download. Requests are keyed by URL; the pending and cache
// maps only grow, bounded by the games the library asks for.
//
// Threads: requests come from the UI thread; the download engine reports on the thread that
// first used it (the UI thread too). lock_ guards pending_ and cache_; receivers are called
// without it held.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "file_download_manager.h"
#include "game_manager.h"
#include "zkdata_ref.h"

namespace qorvin {

class CGameInfoMgr final : public FileDownloadEvent, public GameLibraryServices::InfoSource {
 public:
  // The content path of a numeric game id (MakeGamePath); "" when the id has none.
  using PathMaker = std::string (*)(const std::wstring& game_id);
  // Starts a plain HTTP download of url into memory with this object as the event.
  using Downloader = void (*)(FileDownloadEvent* event, const std::string& url);

  struct Config {
    const ZkDataModule* module = nullptr;  // makes the decoded maps; not owned
    PathMaker make_path = nullptr;
    Downloader download = nullptr;         // null: CFileDownloadManager::DownloadFile, type 2
    std::string content_server;            // "http://host[:port]" of the static content server
    std::string comaker_flash_server;      // "http://host[:port]" of the co-maker's flash games
  };

  // The process-wide manager, created on first use.
  static CGameInfoMgr& Instance();

  void Configure(const Config& config);

  // The information URL of a game ("" when its hall has none or the id is not numeric).
  std::string InfoUrl(LONG hall_id, const std::wstring& game_id) const;

  // Request information (see the summary). receiver may be null (then only the cache fills).
  void RequestGameInfo(LONG hall_id, const std::wstring& game_id, GameInfoMgrEvent* receiver) noexcept override;

  // A receiver that goes away: pending requests keep their place but call nobody.
  void ForgetReceiver(GameInfoMgrEvent* receiver) noexcept;

  // Drops the cache and the pending requests (the core's UNINIT, before the ZkData library that
  // made the cached maps is freed; a later download completion then finds no request).
  void Forget() noexcept;

  // FileDownloadEvent: only completions (status 2) are handled.
  void OnDownloadEvent(FileDownloadInfo* info) override;

  // The downloaded text of url, as the engine's completion carries it (tests call this).
  void HandleDownloaded(const std::string& url, const std::string& text) noexcept;

  size_t cached() const;

 private:
  struct Pending {
    LONG hall_id = 0;
    std::wstring game_id;
    GameInfoMgrEvent* receiver = nullptr;
  };

  static std::wstring CacheKey(LONG hall_id, const std::wstring& game_id);

  Config config_;
  mutable std::mutex lock_;
  std::map<std::string, Pending> pending_;   // by URL
  std::map<std::wstring, ZkDataRef> cache_;  // by "%d-%s"
};

}  // namespace qorvin
