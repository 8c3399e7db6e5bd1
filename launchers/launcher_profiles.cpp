// The three launchers' constants, side by side; see launcher_profiles.h. The setup launcher is
// started from a folder of its own inside the install bundle and runs the engine of the program
// tree it is about to install (Package\Program), with its skin beside itself.
#include "launcher_profiles.h"

namespace qorvin::launcher {

// clang-format off
const LauncherProfile kMainLauncher = {
  /*mutexName*/              L"{0604B5E4-A53E-4be0-BB2F-3D523C7B5457}",
  /*activationTitle*/        L"{F2FBFC08-DE8B-4458-A23F-C56D36B770D7}",  // the game box core's hidden window
  /*keepMutexUntilExit*/     false,
  /*crashHandler*/           L"..\\ExceptionHandler.dll",
  /*engine*/                 L"..\\Velum.dll",
  /*skinLocation*/           SkinLocation::kBesideEngine,
  /*skinPackage*/            L"..\\..\\Skin\\Lumora.fsp",
  /*layoutFile*/             L"Lumora.xml",
  /*runWhenInitializeFails*/ false,
  /*exitWithRunValue*/       false,
};

// Any number of flash game windows run at once: no mutex.
const LauncherProfile kFlashGameLauncher = {
  /*mutexName*/              nullptr,
  /*activationTitle*/        nullptr,
  /*keepMutexUntilExit*/     false,
  /*crashHandler*/           L"..\\ExceptionHandler.dll",
  /*engine*/                 L"..\\Velum.dll",
  /*skinLocation*/           SkinLocation::kBesideEngine,
  /*skinPackage*/            L"..\\..\\Skin\\FlashGame.fsp",
  /*layoutFile*/             L"FlashLumora.xml",
  /*runWhenInitializeFails*/ true,
  /*exitWithRunValue*/       true,
};

const LauncherProfile kSetupLauncher = {
  /*mutexName*/              L"{58967C68-E4C4-47ce-BDB5-A08ACE7A9A2F}",
  /*activationTitle*/        L"{ED688B19-48E5-42f4-8EDD-91E954D590E0}",  // the setup skin's main window
  /*keepMutexUntilExit*/     true,
  /*crashHandler*/           nullptr,
  /*engine*/                 L"..\\..\\Package\\Program\\Velum.dll",
  /*skinLocation*/           SkinLocation::kOwnFolder,
  /*skinPackage*/            L"NimbraSetup.fsp",
  /*layoutFile*/             L"NimbraSetup.xml",
  /*runWhenInitializeFails*/ false,
  /*exitWithRunValue*/       false,
};
// clang-format on

}  // namespace qorvin::launcher
