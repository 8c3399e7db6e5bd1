// What a game item asks of the component that owns it (CPCGameLogic): its folders, the shared
// information cache and emulator manager, the status message and the events to the skin.
#pragma once

#include <windows.h>

#include <string>

#include "zkdata_ref.h"

namespace qorvin::deskara {

class CGameInfoCache;
class CEmulatorMgr;

class GameHall {
 public:
  virtual std::wstring StorePath() const = 0;
  virtual std::wstring ManagerFolder() const = 0;
  virtual CGameInfoCache& InfoCache() = 0;
  virtual CEmulatorMgr& Emulators() = 0;
  // The key text of the part URL cipher.
  virtual std::string PartUrlKeyText() const = 0;
  // Posts WM_GAME_STATUS for the item; "GameStatusChanged" follows from the window.
  virtual void PostGameStatus(const std::wstring& gameId) = 0;
  // Raises an event to the skin now.
  virtual void Fire(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) = 0;
  // Raises "GameConfigDownloadOk" with the information as a script data object.
  virtual void FireConfigDownloadOk(const std::wstring& gameId, const ZkDataRef& info) = 0;

 protected:
  ~GameHall() = default;
};

}  // namespace qorvin::deskara
