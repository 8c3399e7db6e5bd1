// The constants of the three launchers: the game box (Qorvin.exe), the flash game window
// (QorvinPlay.exe) and the setup UI (NimbraSetup.exe).
#pragma once

#include "launcher.h"

namespace qorvin::launcher {

extern const LauncherProfile kMainLauncher;
extern const LauncherProfile kFlashGameLauncher;
extern const LauncherProfile kSetupLauncher;

}  // namespace qorvin::launcher
