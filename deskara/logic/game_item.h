// CGameItem: one PC or emulator game of the hall and its state machine. States: 1 information
// needed, 2 information present, 3 downloading, 4 downloaded, 5 being installed (or prepared),
// 6 installed; a target of 7 means "install if needed, then start". The item only changes state
// through Enter, which writes the state to the game's record ("config.ini") before announcing
// it, then steps towards the target. It downloads its parts through the download engine, installs
// through CGameSetup, waits for its emulator through CEmulatorMgr, and starts the game.
//
// Threads: every method runs on the component's thread; download, installation and emulator
// events reach it there too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator_mgr.h"
#include "file_download_manager.h"
#include "game_hall.h"
#include "game_setup.h"
#include "zkdata_ref.h"

namespace qorvin::deskara {

struct GamePart {
  std::wstring name;       // "1234_0", "1234_p0"
  std::string key;         // the MD5 the document names for it
  std::string url;         // deciphered, ANSI
  std::wstring localPath;  // filled when its download completes
};

class CGameItem final : public GameSetupEvent, public EmulatorEvent, public FileDownloadEvent {
 public:
  static constexpr int kPcHall = 1000001;
  static constexpr int kEmulatorHall = 1000006;

  CGameItem(GameHall& hall, std::wstring gameId, int hallId, int target);
  ~CGameItem();
  CGameItem(const CGameItem&) = delete;
  CGameItem& operator=(const CGameItem&) = delete;

  // Reads the record and the information and enters the state they show.
  void Load();

  const std::wstring& id() const { return id_; }
  int hallId() const { return hallId_; }
  int state() const { return state_; }
  int target() const { return target_; }
  bool downloading() const { return downloading_; }
  bool installing() const { return installing_; }
  int progress() const { return progress_; }
  const std::wstring& name() const { return name_; }
  const ZkDataRef& info() const { return info_; }
  const std::vector<GamePart>& parts() const { return parts_; }
  const std::wstring& startupPath() const { return startup_; }
  // Why the last installation was refused ("" when it was not): the status map's "problem".
  const std::wstring& problem() const { return problem_; }

  void MoveForward(int target);
  void MoveBack(int target);
  void Pause();
  // Starts the game, installing it first when needed. False only when the game is installed
  // and its program could not be started (its file is missing or will not run).
  bool StartGame();
  // The information document arrived: take it over, enter 2; true when it was usable.
  bool OnInfoArrived();
  // Stops downloads, installation and emulator waits; with `deleteFiles` also removes the
  // game's downloads and its installed folder.
  void Stop(bool deleteFiles);
  // Opens Explorer on the game's file; false when none is known.
  bool OpenGamePath();

  // GameSetupEvent
  void OnSetupResult(const std::wstring& gameId, int code, const std::wstring& folder) override;
  void OnSetupProgress(const std::wstring& gameId, int percent) override;
  void OnSetupRefused(const std::wstring& gameId, const std::wstring& reason) override;
  void PartFileName(std::wstring* fileName, const std::wstring& partName) override;
  // EmulatorEvent
  void OnEmulatorReady() override;
  // FileDownloadEvent
  void OnDownloadEvent(FileDownloadInfo* info) override;

 private:
  void Enter(int state);
  void StepForward();
  void StepBack();
  bool TakeOverInfo(const ZkDataRef& document);
  void ComputePaths();
  bool CheckParts();
  void CancelDownloads();
  void Install();
  bool CopyRom();
  bool Launch();
  std::wstring PartPath(const GamePart& part) const;
  // "<store>\Games\<name>\<name>\" for the game that holds "Games\<name>", else
  // "<store>\Games\<game folder>\<name>\<name>\": the installer lays out "<name>\<name>" in
  // the folder it runs in (InstallBase), so a second game of the same name runs it in a folder of
  // its own.
  std::wstring InstallFolder() const;
  std::wstring InstallBase() const;
  // The folder below "Games" this game installs into is claimed in its record ("gamefolder", the
  // folder's full path) before its installer first runs, so no other game of the same name takes it, and only the
  // game that claimed a folder ever deletes it. False when no folder could be claimed.
  bool ClaimGameFolder();
  void ReleaseGameFolder();
  bool GameFolderTaken(const std::wstring& folder) const;
  // "<store>\Games\<folder>", as a claim names it.
  std::wstring GamesFolderPath(const std::wstring& folder) const;
  // Removes "Games\<name>" (and "Games\<game folder>") when the uninstall left them empty.
  void RemoveEmptyGameFolders() const;
  void WriteRecord(const wchar_t* section, const wchar_t* key, const std::wstring& value) const;
  std::wstring ReadRecord(const wchar_t* section, const wchar_t* key) const;
  void FireSetupEvent(int code);
  void SetDownloading(bool on);

  GameHall& hall_;
  std::wstring id_;
  int hallId_;
  std::wstring name_;
  ZkDataRef info_;
  int state_ = 0;
  int target_;
  std::unique_ptr<CGameSetup> setup_;
  int clientParts_ = 0, patchParts_ = 0;
  std::vector<GamePart> parts_;
  std::wstring record_, detail_, installer_, startup_, startFile_, firstPart_, cmdline_;
  std::wstring gameFolder_;  // the folder below "Games" this game claimed; "" when none
  bool downloading_ = false, installing_ = false, stopped_ = false;
  std::wstring problem_;
  int progress_ = 0;
  DWORD lastPid_ = 0;
  uint64_t completedBytes_ = 0;
};

}  // namespace qorvin::deskara
