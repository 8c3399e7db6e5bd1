// HallManager: the game box core's hall peer holder. It reads the hall list at SUBINIT, opens
// the core's peer (product 1000000) with every listed hall as partner, asks each hall for its
// running game processes, starts halls (a process of the hall program, an event for halls the
// skin shows itself, or a request to bring a running one to the front), keeps the map of the
// halls' processes, and handles the commands the halls send back. The start methods of the
// core's table (STARTGAME, STARTGAMEFROMFLASH, STARTRECGAME), CANLOGOUT, CLOSEALLGAME and the
// operations of DOGAMEOPERATION are served here; the core only converts their parameters.
//
// Threads: Init, Close, the starts, the counts and the sends run on the core's UI thread.
// OnCommand runs on the peer's receiver thread; it touches only the process map (under
// processLock_) and the queue of work for the UI thread (under workLock_). Commands that read or
// change the library (10002, 10007) and the boss key after 10004 are queued and carried out by
// RunPendingWork on the UI thread, where the library lives and dies. The hall map is written only
// by Init and Close, which run while no command can arrive (before the peer opens, after it
// closed), so the receiver thread reads it without a lock.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hall_list.h"
#include "zkdata_ref.h"

namespace qorvin {

class CGameManager;

namespace halls {

class CGameHallDownloader;

// What the hall manager needs from the core that owns it.
class HallHost {
 public:
  // The core's peer: opened as product 1000000 with `partners`, closed, and one send.
  virtual bool OpenHallPeer(const std::vector<LONG>& partners) noexcept = 0;
  virtual void CloseHallPeer() noexcept = 0;
  virtual bool SendHallCommand(LONG commandId, const ZkDataRef& command, LONG target) noexcept = 0;
  // Raises an event to the skin (UI thread only).
  virtual void RaiseHallEvent(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept = 0;
  // A Tabrix object made from a ZkData map into *out (UI thread only); false on failure.
  virtual bool ToScript(const ZkDataRef& map, VARIANT* out) noexcept = 0;
  // The local game library, or null (UI thread only).
  virtual CGameManager* HallLibrary() noexcept = 0;
  // Receiver thread: a hall started a game (command 10001); the host keeps a copy of the
  // message and records it in the library on its UI thread.
  virtual void OnHallGameStarted(IZkData* message) noexcept = 0;
  // Receiver thread: asks the UI thread to call RunPendingWork soon.
  virtual void PostHallWork() noexcept = 0;
  // UI thread: a hall process ended (command 10004): read and register the boss key again.
  virtual void RegisterBossKeyAgain() noexcept = 0;

 protected:
  ~HallHost() = default;
};

// Start results.
enum StartResult : LONG {
  kStarted = 0,
  kGameToFront = 1,
  kLimitReached = 2,
  kHallToFront = 3,
  kProgramMissing = 6,
};

// Product and hall ids.
constexpr LONG kGameBoxProduct = 1000000;
constexpr LONG kLocalProgramsHall = 1000005;

// Inter-process commands.
enum : LONG {
  kCmdGameStarted = 10001,
  kCmdRemoveGame = 10002,
  kCmdOperation = 10003,
  kCmdProcessEnded = 10004,
  kCmdProcessReport = 10005,
  kCmdIsSaved = 10007,
  kCmdCloseAll = 10009,
  kCmdWindowStarted = 10022,
};

class HallManager {
 public:
  struct GameProcess {
    DWORD processId = 0;
    DWORD reserved = 0;  // always 0
    LONG windowStatus = 0;  // 1: started hidden, not counted against the limit
  };
  using ProcessKey = std::pair<LONG, LONG>;  // (hall id, game id; -1 for halls of limit < 2)

  // Entries a hostile peer could add are bounded; the real number is a handful.
  static constexpr size_t kMaxProcessEntries = 1024;
  static constexpr size_t kMaxQueuedWork = 1024;

  HallManager() noexcept;
  ~HallManager();
  HallManager(const HallManager&) = delete;
  HallManager& operator=(const HallManager&) = delete;

  // SUBINIT, once (a second call does nothing until Close): reads the hall list at
  // `hallListPath`, opens the peer through `host` and asks every hall for its processes.
  // `programFolder` (no trailing separator) is the folder hall paths are relative to. host and
  // module are not owned and must outlive Close.
  void Init(HallHost* host, const ZkDataModule* module, const std::wstring& hallListPath,
            const std::wstring& programFolder);
  // UNINIT: closes the peer, forgets the host, the hall map and the downloader.
  void Close() noexcept;
  bool initialised() const noexcept { return initialised_; }

  // The start of a hall with a command line; a StartResult.
  LONG Start(LONG hallId, const std::wstring& commandLine);
  // STARTGAME, STARTGAMEFROMFLASH (false when the text lacks a ";") and STARTRECGAME.
  LONG StartGame(LONG hallId, const std::wstring& commandLine);
  bool StartGameFromFlash(const std::wstring& text, LONG* result);
  void StartRecGame(const std::wstring& commandLine);
  // CANLOGOUT and CLOSEALLGAME.
  std::wstring CanLogout();
  void CloseAllGames() noexcept;

  // Command 10003 with `_Op` = op and, when given, the fields of `fields` (which receives the
  // "_Op" key). Nothing is sent to a hall that is not in the hall map.
  void SendOperation(LONG hallId, const char* op, const ZkDataRef* fields = nullptr) noexcept;

  // Running processes of a hall; dead entries are dropped on the way.
  LONG CountRunning(LONG hallId, bool countHidden);

  // The hall's record; false when the hall is not listed.
  bool FindHall(LONG hallId, HallInfo* info) const;
  const HallMap& halls() const noexcept { return halls_; }
  const std::wstring& program_folder() const noexcept { return programFolder_; }
  const ZkDataModule* module() const noexcept { return module_; }

  // INSTALLGAMEHALLFILE: the downloader, created on first use.
  void InstallHall(LONG hallId, const std::wstring& argv);
  CGameHallDownloader* downloader() noexcept { return downloader_.get(); }

  // A command received from a hall (receiver thread). Always 1.
  int OnCommand(LONG commandId, const ZkDataRef& command);

  // UI thread: carries out the commands queued by OnCommand.
  void RunPendingWork();

  // A copy of the process map (tests and the benchmark).
  std::map<ProcessKey, GameProcess> Processes() const;

 private:
  ZkDataRef NewMap() const noexcept;
  LONG LimitOf(LONG hallId) const;
  void SetProcess(LONG hallId, LONG gameId, const GameProcess& entry);
  void Launch(LONG hallId, const std::wstring& programPath, const std::wstring& commandLine, bool hidden,
              const ProcessKey& key);
  void AddToLibrary(LONG hallId, const std::wstring& gameId, const std::wstring& name,
                    const std::wstring& startArgv);
  void RecordStart(const std::wstring& gameId);

  void QueueWork(LONG commandId, const ZkDataRef& command);
  bool ToScriptObject(const ZkDataRef& map, VARIANT* out) const noexcept;

  HallHost* host_ = nullptr;
  const ZkDataModule* module_ = nullptr;
  bool initialised_ = false;
  std::wstring programFolder_;
  HallMap halls_;
  mutable std::mutex processLock_;
  std::map<ProcessKey, GameProcess> processes_;  // guarded by processLock_
  std::unique_ptr<CGameHallDownloader> downloader_;
  std::mutex workLock_;
  std::vector<std::pair<LONG, ZkDataRef>> work_;  // guarded by workLock_
};

// The standard argument splitter over a whole command line (no program name is assumed: an
// empty line gives no arguments).
std::vector<std::wstring> SplitArguments(const std::wstring& commandLine);

// A decimal integer field of a received command: an integer, or text that is a decimal number
// (some halls send ids as text). False when the field is missing or holds anything else.
bool ReadIntField(const ZkDataRef& command, const char* key, LONG* value);

}  // namespace halls
}  // namespace qorvin
