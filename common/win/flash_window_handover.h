// The hand-over between starts of the flash game window program. Every flash game window's
// component owns a message-only window with one fixed title, so the title alone cannot tell the
// windows apart; each component therefore marks its window with a window property named after
// the game it shows. A second start of the program for a game whose window already runs finds
// that window among the message-only windows, hands it its own command line with WM_COPYDATA
// (UTF-16 text with its terminator in lpData) and ends, leaving one window per game.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

// Title of the flash game hall component's message-only window.
inline constexpr wchar_t kFlashWindowTitle[] = L"{AEE38D2B-0EB7-4644-AF71-E3EF7DE55B52}";

// The game id that a flash window's command line names: the value of the last "-gameid", walked
// as the component reads its options (names compare case-insensitively, each option of the
// window takes the next element as its value). Empty when there is none.
std::wstring FlashGameIdOf(const wchar_t* commandLine);

// Marks `window` as showing `gameId`, removing the mark of `previous`. An empty `gameId` only
// removes. Call on the window's own thread; remove the mark before the window goes.
void MarkFlashWindowGame(HWND window, const std::wstring& previous, const std::wstring& gameId) noexcept;

// The flash game window (of any process) marked with `gameId`, or null.
HWND FindFlashWindowOfGame(const std::wstring& gameId) noexcept;

// Hands `commandLine` to `window` with WM_COPYDATA; true when the window took it. Waits at most
// a few seconds for a window that does not answer.
bool HandCommandLineTo(HWND window, const wchar_t* commandLine) noexcept;

// A second start's side: when a flash game window of the game that `commandLine` names already
// runs, hands it the command line and returns true (the caller then ends); otherwise false, and
// the caller starts its own window.
bool HandOverToRunningFlashWindow(const wchar_t* commandLine) noexcept;

}  // namespace qorvin
