// CGameManager: the user's local game library. It keeps one entry per game id (hall id, order on
// screen, and an info map of ZkData values), loads and saves "games.xml" under the game data
// root in the element dialect of the XML encoding, announces the library to the skin through its
// host's events, and serves the library methods of the core's method table. Saves replace the
// file atomically. Everything read from the file is outside data: ids that are not path-safe,
// duplicates and entries beyond kMaxGames are skipped, orders are renumbered 0..n-1, and keys
// that would not survive the XML round trip are left out of the file.
//
// Threads: the UI thread makes most calls; the information merge and the inter-process
// commands may come from other threads. One recursive lock (lock_) guards the list, the
// changed mark and every ZkData value the library holds; events are raised with it held, so a
// script that calls back into the library from an event runs on the same thread and re-enters.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "zkdata_ref.h"

namespace qorvin {

class ScriptDataLoader;

// Receiver of server information (the library implements it).
class GameInfoMgrEvent {
 public:
  // info: the decoded server map, valid during the call. The result is ignored.
  virtual int OnGameInfo(LONG hall_id, const std::wstring& game_id, IZkData* info) noexcept = 0;

 protected:
  ~GameInfoMgrEvent() = default;
};

// What the library needs from the rest of the core. All members may be null.
struct GameLibraryServices {
  // Raises Notify(event, p1, p2) through the owner core; null means "no owner": nothing raised.
  class Events {
   public:
    virtual void Raise(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept = 0;

   protected:
    ~Events() = default;
  };
  // Asks for a game's server information (the game information manager).
  class InfoSource {
   public:
    virtual void RequestGameInfo(LONG hall_id, const std::wstring& game_id, GameInfoMgrEvent* receiver) noexcept = 0;

   protected:
    ~InfoSource() = default;
  };
  // Queues an icon download (the icon downloader).
  class IconQueue {
   public:
    virtual void QueueIcon(LONG hall_id, const std::wstring& game_id, const std::wstring& url, bool at_front) noexcept = 0;

   protected:
    ~IconQueue() = default;
  };
  // Shows the save failure to the user (the error box by default).
  using ErrorBox = void (*)(const wchar_t* text, const wchar_t* caption);

  Events* events = nullptr;
  InfoSource* info = nullptr;
  IconQueue* icons = nullptr;
  ErrorBox error_box = nullptr;
};

inline constexpr LONG kHallPcGames = 1000001;
inline constexpr LONG kHallFlashGames = 1000002;
inline constexpr LONG kHallLocalPrograms = 1000005;
inline constexpr LONG kHallEmulatorGames = 1000006;

class CGameManager final : public GameInfoMgrEvent {
 public:
  static constexpr size_t kMaxGames = 20000;
  static constexpr size_t kMaxFileBytes = 64u << 20;

  // module makes the ZkData values, loader the Tabrix objects of the events; both not owned and
  // must outlive this object.
  CGameManager(const ZkDataModule* module, ScriptDataLoader* loader) noexcept;
  ~CGameManager();
  CGameManager(const CGameManager&) = delete;
  CGameManager& operator=(const CGameManager&) = delete;

  // A game id the library accepts: 1..64 ASCII letters, digits, "_" or "-", and no device
  // name, so it is safe as one folder name below the game data root.
  static bool IsSafeGameId(const std::wstring& id) noexcept;

  // Initialisation from INIT: game_data_root without trailing backslash. A second call, or
  // one without services.events (no owner), does nothing. Creates the folder chain of
  // "games.xml" and loads it.
  void Init(const std::wstring& game_data_root, const GameLibraryServices& services) noexcept;
  // Save, then free all entries (UNINIT).
  void Shutdown() noexcept;

  // Saves when a path is set and the library is marked changed. Returns 0 or the error code
  // (shown through the error box; the changed mark stays).
  DWORD Save() noexcept;

  // Adds a game (info copied; may be empty). False only on a bad argument; an id already in
  // the library (any hall) is success with nothing changed.
  bool AddGame(LONG hall_id, const std::wstring& game_id, IZkData* info, const VARIANT* event_value) noexcept;
  // Removes the first entry with that id; false when there is none.
  bool RemoveGame(const std::wstring& game_id) noexcept;
  // Moves the entry at order `from` to order `to`; false when no entry has order `from`.
  bool MoveByOrder(LONG to, LONG from) noexcept;
  // Moves entry a to the current order of entry b; false when either is missing.
  bool MoveByGameId(const std::wstring& a, const std::wstring& b) noexcept;
  // A start recorded: lastPlayTime and _playTime of the first entry with that id.
  void RecordStart(const std::wstring& game_id) noexcept;
  bool Contains(LONG hall_id, const std::wstring& game_id) const noexcept;
  bool ContainsId(const std::wstring& game_id) const noexcept;
  std::wstring StartArgv(LONG hall_id, const std::wstring& game_id) const;
  void SetIconFile(LONG hall_id, const std::wstring& game_id, const std::wstring& path) noexcept;
  // info[key] = value of the entry (hall, id): text, 32-bit integer, boolean as 1/0, other
  // kinds the empty value. Marks the library changed. False when there is no such entry.
  bool SetInfoValue(LONG hall_id, const std::wstring& game_id, const std::string& key, const VARIANT& value) noexcept;
  // A Tabrix copy of the entry's info into *result (VT_DISPATCH, null object when missing).
  HRESULT GetInfoObject(LONG hall_id, const std::wstring& game_id, VARIANT* result) noexcept;
  // A text value of an entry's info ("" when absent).
  std::wstring InfoText(LONG hall_id, const std::wstring& game_id, const char* key) const;

  // Message 1025 of the icon worker: the icon of (hall, game) is in place. Sets the entry's
  // `gameiconfile` to "1.png" of the game, else "2.jpg", and raises IconDownloadComplete.
  void OnIconReady(LONG hall_id, const std::wstring& game_id) noexcept;

  // GameInfoMgrEvent: merges server information into the first entry with that id.
  int OnGameInfo(LONG hall_id, const std::wstring& game_id, IZkData* info) noexcept override;

  // Snapshot for tests and the benchmark: (id, hall, order) in list order.
  struct Row {
    std::wstring id;
    LONG hall = 0;
    LONG order = 0;
  };
  std::list<Row> Rows() const;
  size_t size() const noexcept;
  bool changed() const noexcept;
  const std::wstring& file_path() const noexcept { return file_path_; }
  const std::wstring& game_data_root() const noexcept { return root_; }
  // The application-data folder's "Qorvinia" (the parent of the game data root); "" before Init.
  std::wstring app_folder() const;

 private:
  struct GameItem {
    std::wstring id;
    LONG hall = 0;
    LONG order = 0;
    ZkDataRef info;
    // The info may hold a value of the empty type at its top level, which Save writes as an
    // empty text; entries read from the file hold none.
    bool may_hold_empty = false;
  };
  using Items = std::list<GameItem>;

  void Load() noexcept;
  Items::iterator FindId(const std::wstring& id) noexcept;
  Items::iterator Find(LONG hall_id, const std::wstring& id) noexcept;
  Items::const_iterator Find(LONG hall_id, const std::wstring& id) const noexcept;
  bool MoveByOrderLocked(LONG to, LONG from) noexcept;
  void RaiseLoadEvents() noexcept;
  // info converted to a Tabrix object in *out (VT_DISPATCH, or VT_EMPTY when that fails).
  void ToScript(const ZkDataRef& info, VARIANT* out) noexcept;
  void Raise(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept;
  void QueueIcon(LONG hall_id, const std::wstring& id, const ZkDataRef& info) noexcept;
  void DeleteShortcut(const std::wstring& id) noexcept;
  ZkDataRef NewValue() const noexcept;

  const ZkDataModule* module_;
  ScriptDataLoader* loader_;
  mutable std::recursive_mutex lock_;
  Items items_;        // guarded by lock_
  bool changed_ = false;  // guarded by lock_
  bool initialised_ = false;
  std::wstring root_;       // game data root, set once by Init
  std::wstring file_path_;  // "games.xml", set once by Init
  GameLibraryServices services_;
};

// Local time as "%Y-%m-%d %H:%M:%S".
std::string LocalTimeText();

}  // namespace qorvin
