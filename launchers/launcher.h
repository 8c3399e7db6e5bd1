// The one start sequence of the three launchers, driven by a table of constants per program:
// keep to one instance where the program asks for it (telling the running instance to come
// forward), arm the crash handler, load the UI engine from beside the executable, hand it the
// skin and let it run the UI. All failures are silent: a launcher never shows a message box.
#pragma once

#include <windows.h>

namespace qorvin::launcher {

// Message posted to the running instance's window to bring it forward (WM_USER + 2).
inline constexpr UINT kActivateMessage = WM_USER + 2;
static_assert(kActivateMessage == 1026);

// Where a program's skin package is found.
enum class SkinLocation {
  kBesideEngine,  // `skinPackage` is joined onto the engine library's full path
  kOwnFolder,     // `skinPackage` is appended to the executable's folder, which the engine also
                  // receives as its base folder (SetBasePath)
};

// What sets one launcher apart from the others. Relative paths are joined onto the full path
// of the executable itself.
struct LauncherProfile {
  const wchar_t* mutexName;        // single-instance mutex; null: any number of instances
  const wchar_t* activationTitle;  // title of the running instance's window told to come forward
  bool keepMutexUntilExit;         // else the mutex is closed as soon as the UI has ended
  const wchar_t* crashHandler;     // crash handler library; null: none is hooked
  const wchar_t* engine;           // UI engine library
  SkinLocation skinLocation;
  const wchar_t* skinPackage;
  const wchar_t* layoutFile;       // layout file inside the skin package
  bool runWhenInitializeFails;     // run the engine's UI even when Initialize failed
  bool exitWithRunValue;           // exit with the value the engine's Run stored, else 0
};

// Process exit code of a launcher that found another instance running.
inline constexpr int kExitAnotherInstance = 1;

// Runs the start sequence of `profile` on the calling (main) thread and returns the process
// exit code. Returns when the engine's UI has ended.
int RunLauncher(const LauncherProfile& profile) noexcept;

}  // namespace qorvin::launcher
