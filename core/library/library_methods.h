// The library methods of the core's method table (ADDGAME, DELETEGAME, SWAPGAMEORDER,
// RESETGAMEORDER, RESETGAMEORDERBYGAMEID, MODIFYGAMEITEMINFO, GETGAMEINFO, OPENGAMEPATH,
// CREATESHORTCUT, GETREALFILE): each reads its `call` parameters with the frame's type rules and
// works on the game library, so the core's handlers are one line each. Desktop shortcuts are
// shell links to the host program with "-gameid <id> -hallid <hall> -starttype lnk", their
// paths recorded in "ShellLink.ini"; shortcut names from the skin are made safe file names.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <string>

#include "game_manager.h"

namespace qorvin::library_methods {

HRESULT AddGame(CGameManager& library, const ZkDataModule* module, const VARIANT& p1, const VARIANT& p2) noexcept;
HRESULT DeleteGame(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept;
HRESULT SwapGameOrder(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept;
HRESULT ResetGameOrder(CGameManager& library, const VARIANT& p1, VARIANT* result) noexcept;
HRESULT ResetGameOrderByGameId(CGameManager& library, const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
HRESULT ModifyGameItemInfo(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept;
HRESULT GetGameInfo(CGameManager& library, const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
HRESULT OpenGamePath(CGameManager& library, const VARIANT& p1, const VARIANT& p2) noexcept;
HRESULT CreateShortcut(CGameManager& library, const VARIANT& p1) noexcept;
HRESULT GetRealFile(const VARIANT& p1, VARIANT* result) noexcept;

// The shell link writer shared with drag-and-drop: a link at link_path to target (working
// folder: the target's folder) with the game's start arguments and, when icon_path is not
// empty, that icon. S_OK or the failure.
HRESULT WriteGameShortcut(const std::wstring& link_path, const std::wstring& target, const std::wstring& game_id,
                          LONG hall_id, const std::wstring& icon_path) noexcept;

// A name from the skin made into one safe file name: path separators, device and stream
// characters and control characters become "_", leading and trailing dots and blanks go,
// device names get a "_" in front; empty stays empty.
std::wstring SafeFileName(const std::wstring& name);

}  // namespace qorvin::library_methods
