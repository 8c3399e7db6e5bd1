// CoreLibrary: what the game box core holds for its local game library and for the game
// information and icons around it: the library itself (created once the ZkData library is
// loaded), the event path to the core's Notify, the start and stop of the process-wide
// information manager and icon worker with the install's server settings, and the hand-over
// of games started by a hall (command 10001 keeps the message, message 7031 adds it here on the
// UI thread). Owned by CLumoraCore and used on its UI thread; the library's own lock covers the
// other threads that reach it, and the hand-over queue has a lock of its own.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "game_manager.h"
#include "zkdata_ref.h"

namespace qorvin {

class CoreLibrary final : private GameLibraryServices::Events {
 public:
  // Raises an event through the owner core's Notify.
  using RaiseFn = void (*)(void* owner, const wchar_t* event, const VARIANT* p1, const VARIANT* p2);

  CoreLibrary(RaiseFn raise, void* owner) noexcept : raise_(raise), owner_(owner) {}
  ~CoreLibrary();
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;

  // The library, created on first use while the ZkData library is loaded; null otherwise.
  CGameManager* library() noexcept;
  const ZkDataModule* module() const noexcept;

  // At INIT: the icon worker with the core's hidden window, then the library's load.
  void StartIconWorker(HWND window, const std::wstring& game_data_root) noexcept;
  void Init(const std::wstring& game_data_root) noexcept;
  // Timer 1004.
  void Save() noexcept;
  // At UNINIT: the worker stops first; later the library saves and goes and the information
  // cache is dropped, all before the ZkData library is released.
  void StopIconWorker() noexcept;
  void Shutdown() noexcept;

  // Message 1025: wParam the hall id, lParam the game id (a wide string valid during the call).
  void OnIconDownloaded(WPARAM wParam, LPARAM lParam) noexcept;

  // Command 10001 of a hall (any thread): keeps a copy of the message; the caller then posts
  // message 7031 to the hidden window. Message 7031 (UI thread) adds each kept game with its
  // start command line and records its start.
  void KeepStartedGame(IZkData* message) noexcept;
  void OnGameStarted() noexcept;

 private:
  void Raise(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept override;

  RaiseFn raise_;
  void* owner_;
  std::unique_ptr<CGameManager> library_;
  bool workerStarted_ = false;
  std::mutex startedLock_;
  std::deque<ZkDataRef> started_;  // guarded by startedLock_
};

}  // namespace qorvin
