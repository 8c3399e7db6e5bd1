// The flash game window's command line: the game it shows ("-gameid", "-gamename",
// "-gameurl"), how it was started ("-starttype"), its size ("-width", "-height") and whether
// the game is to be added on start ("-autoaddgame"). The same reading applies to the command
// line another start hands over with WM_COPYDATA. Also the lookup of one argument by its exact
// option name, and the checks that keep a game id or a game name from naming a path.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qorvin::flash {

// Splits a command line as the shell does (CommandLineToArgvW); an empty text gives no element.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

struct FlashCommandLine {
  std::wstring gameId;
  std::wstring startType;
  std::wstring gameUrl;
  std::wstring gameName;
  LONG width = 800;
  LONG height = 600;
  std::wstring autoAddGame;
  bool hasAutoAddGame = false;

  // Walks `args` from the first element; option names compare case-insensitively and each
  // option takes the next element as its value. Options not given keep their current values.
  void Read(const std::vector<std::wstring>& args);
};

// The element that follows "-" + `name` (exact, case-sensitive), or false when there is none.
bool FindArgument(const std::vector<std::wstring>& args, const std::wstring& name, std::wstring* value);

// A game id that may be part of a path: 1 to 20 decimal digits.
bool IsSafeGameId(const std::wstring& gameId) noexcept;
// A game name that may be a file name in the store: 1 to 100 characters, no path separator,
// drive or stream colon, wildcard, quote, angle bracket, pipe or control character, no ".."
// and not only dots or blanks, and no device name ("CON", "com1", "CONIN$", "CON .x").
bool IsSafeFileStem(const std::wstring& name) noexcept;

}  // namespace qorvin::flash
