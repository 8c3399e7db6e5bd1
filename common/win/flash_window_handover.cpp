// The hand-over between starts of the flash game window program; see flash_window_handover.h.
#include "flash_window_handover.h"

#include <shellapi.h>

namespace qorvin {
namespace {

// Prefix of the property that names a window's game; the game id follows it. A property name is
// an atom, so the whole name stays well below the atom limit of 255 characters.
constexpr wchar_t kGamePropertyPrefix[] = L"QorvinFlashGame:";
constexpr size_t kMaxMarkedId = 64;
constexpr UINT kHandOverWaitMs = 5000;

std::wstring GameProperty(const std::wstring& gameId) { return kGamePropertyPrefix + gameId; }

bool Markable(const std::wstring& gameId) noexcept { return !gameId.empty() && gameId.size() <= kMaxMarkedId; }

}  // namespace

std::wstring FlashGameIdOf(const wchar_t* commandLine) {
  std::wstring gameId;
  if (!commandLine) return gameId;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(commandLine, &count);
  if (!args) return gameId;
  // The window's options, each of which consumes the element after it.
  static const wchar_t* const kOptions[] = {L"-gameid", L"-starttype", L"-gameurl", L"-gamename",
                                            L"-width", L"-height", L"-autoaddgame"};
  for (int i = 0; i + 1 < count; ++i) {
    for (const wchar_t* option : kOptions) {
      if (_wcsicmp(args[i], option) != 0) continue;
      if (option == kOptions[0]) gameId = args[i + 1];
      ++i;
      break;
    }
  }
  LocalFree(args);
  return gameId;
}

void MarkFlashWindowGame(HWND window, const std::wstring& previous, const std::wstring& gameId) noexcept try {
  if (!window) return;
  if (Markable(previous)) RemovePropW(window, GameProperty(previous).c_str());
  if (Markable(gameId)) SetPropW(window, GameProperty(gameId).c_str(), reinterpret_cast<HANDLE>(1));
} catch (...) {
}

HWND FindFlashWindowOfGame(const std::wstring& gameId) noexcept try {
  if (!Markable(gameId)) return nullptr;
  const std::wstring property = GameProperty(gameId);
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, kFlashWindowTitle); window;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, kFlashWindowTitle)) {
    if (GetPropW(window, property.c_str())) return window;
  }
  return nullptr;
} catch (...) {
  return nullptr;
}

bool HandCommandLineTo(HWND window, const wchar_t* commandLine) noexcept {
  if (!window || !commandLine) return false;
  COPYDATASTRUCT data = {};
  data.cbData = static_cast<DWORD>((wcslen(commandLine) + 1) * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(commandLine);
  // The running window comes forward itself; it may do so while this start still runs.
  DWORD process = 0;
  if (GetWindowThreadProcessId(window, &process) && process) AllowSetForegroundWindow(process);
  DWORD_PTR taken = 0;
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, kHandOverWaitMs, &taken) != 0 &&
         taken != 0;
}

bool HandOverToRunningFlashWindow(const wchar_t* commandLine) noexcept try {
  const std::wstring gameId = FlashGameIdOf(commandLine);
  if (gameId.empty()) return false;
  return HandCommandLineTo(FindFlashWindowOfGame(gameId), commandLine);
} catch (...) {
  return false;
}

}  // namespace qorvin
