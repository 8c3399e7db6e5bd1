// NimbraSetup.exe: starts the setup UI of an install bundle. The command line is not read here; the
// components the skin creates read what they need from it themselves.
#include <windows.h>

#include "launcher_profiles.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return qorvin::launcher::RunLauncher(qorvin::launcher::kSetupLauncher);
}
