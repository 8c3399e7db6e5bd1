// QorvinPlay.exe: starts a flash game window. One window shows one game: when a window of the
// game this start names already runs, the start hands that window its command line and ends
// (exit code 1, as a launcher that found its program running); starts for other games run
// side by side. Beyond the game id the command line is not read here; the components the skin
// creates read what they need from it themselves.
#include <windows.h>

#include "flash_window_handover.h"
#include "launcher.h"
#include "launcher_profiles.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (qorvin::HandOverToRunningFlashWindow(GetCommandLineW())) return qorvin::launcher::kExitAnotherInstance;
  return qorvin::launcher::RunLauncher(qorvin::launcher::kFlashGameLauncher);
}
