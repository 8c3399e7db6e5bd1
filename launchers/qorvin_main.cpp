// Qorvin.exe: starts the game box window. The command line is not read here; the
// components the skin creates read what they need from it themselves.
#include <windows.h>

#include "launcher_profiles.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return qorvin::launcher::RunLauncher(qorvin::launcher::kMainLauncher);
}
