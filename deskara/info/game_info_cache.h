// CGameInfoCache: the information documents of the hall's games. A document is fetched once per
// game from the static content server with the download engine (a plain HTTP download), kept
// beside the game's record as "<game-manager folder>\<id>\game.xml", parsed into a ZkData map and
// kept in memory; the owner (the PC game logic) hears when a missing document has arrived.
//
// Threads: everything runs on the component's thread, download events included.
#pragma once

#include <map>
#include <string>

#include "file_download_manager.h"
#include "zkdata_ref.h"

namespace qorvin::deskara {

class GameInfoOwner {
 public:
  // The document of `gameId` has just been stored and parsed.
  virtual void OnGameInfoArrived(const std::wstring& gameId) = 0;

 protected:
  ~GameInfoOwner() = default;
};

class CGameInfoCache final : public FileDownloadEvent {
 public:
  static constexpr int kPcHall = 1000001;
  static constexpr int kEmulatorHall = 1000006;

  CGameInfoCache() = default;
  ~CGameInfoCache();
  CGameInfoCache(const CGameInfoCache&) = delete;
  CGameInfoCache& operator=(const CGameInfoCache&) = delete;

  void SetOwner(GameInfoOwner* owner) { owner_ = owner; }
  void SetManagerFolder(const std::wstring& folder) { managerFolder_ = folder; }

  // The document of a game: from memory, else from its stored file, else a fetch is started
  // (once) and the answer is false.
  bool Get(const std::wstring& gameId, int hallId, ZkDataRef* document);

  // "http://<content server>/pcgame/js/<game path>.xml" (or "/emgame/js/" for emulator games);
  // "" for other halls.
  static std::string DocumentUrl(const std::wstring& gameId, int hallId);
  // Where a game's document is stored.
  std::wstring DocumentPath(const std::wstring& gameId) const;

  void OnDownloadEvent(FileDownloadInfo* info) override;

  // Lets go of every document (before the owner gives zkdata.dll back).
  void Clear() { documents_.clear(); }

 private:
  bool Parse(const std::wstring& path, ZkDataRef* document) const;

  GameInfoOwner* owner_ = nullptr;
  std::wstring managerFolder_;
  std::map<std::wstring, ZkDataRef> documents_;
  std::map<std::string, std::wstring> pending_;  // request URL -> game ID
};

}  // namespace qorvin::deskara
