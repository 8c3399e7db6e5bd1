// The launchers' start sequence; see launcher.h.
#include "launcher.h"

#include <objbase.h>

#include "com_ptr.h"
#include "engine_loader.h"
#include "launcher_paths.h"
#include "unique_handle.h"
#include "velum_engine.h"
#include "window_finder.h"

namespace qorvin::launcher {
namespace {

// True when another instance holds the mutex; then its window (if it has made one yet) has
// been told to come forward. On false, `mutex` holds this instance's mutex.
bool AnotherInstanceRuns(const LauncherProfile& profile, unique_handle& mutex) noexcept {
  mutex.reset(CreateMutexW(nullptr, TRUE, profile.mutexName));
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // The running instance may still be starting and have no window yet: then nothing is posted.
  if (HWND window = FindWindowByTitle(profile.activationTitle)) PostMessageW(window, kActivateMessage, 0, 0);
  return true;
}

// Hands the engine its skin (and, for a skin in the executable's own folder, that folder as
// its base folder). The skin's load result is not examined: the UI runs all the same and shows
// what it can, which is also what happens when a path cannot be formed.
void LoadSkin(const LauncherProfile& profile, IVelumEngine* engine, const wchar_t* executable,
              const wchar_t* enginePath) noexcept {
  PathBuffer skin = {};
  if (profile.skinLocation == SkinLocation::kOwnFolder) {
    // "..\" joined onto the executable's path is its folder with a trailing backslash; the
    // skin package's name is appended to that same string.
    if (!JoinPath(executable, L"..\\", skin)) return;
    engine->SetBasePath(skin);
    if (!AppendToPath(skin, profile.skinPackage)) return;
  } else if (!JoinPath(enginePath, profile.skinPackage, skin)) {
    return;
  }
  engine->LoadSkin(skin, profile.layoutFile);
}

}  // namespace

int RunLauncher(const LauncherProfile& profile) noexcept {
  // The UI thread is a single-threaded apartment for the whole process; never uninitialised.
  CoInitialize(nullptr);

  unique_handle mutex;
  if (profile.mutexName && AnotherInstanceRuns(profile, mutex)) return kExitAnotherInstance;

  PathBuffer executable = {};
  const bool haveExecutable = GetExecutablePath(executable);

  // Armed before the engine is loaded, so a crash inside the engine or the skin's components
  // is already caught.
  if (profile.crashHandler && haveExecutable) {
    PathBuffer handler = {};
    if (JoinPath(executable, profile.crashHandler, handler)) HookCrashHandler(handler);
  }

  int exitCode = 0;
  PathBuffer enginePath = {};
  com_ptr<IVelumEngine> engine;
  if (haveExecutable && JoinPath(executable, profile.engine, enginePath) &&
      SUCCEEDED(CreateEngineObject(enginePath, engine.put()))) {
    const HRESULT initialized = engine->Initialize();
    if (SUCCEEDED(initialized) || profile.runWhenInitializeFails) {
      if (SUCCEEDED(initialized)) LoadSkin(profile, engine.get(), executable, enginePath);
      LONG exitValue = 0;
      engine->Run(&exitValue);
      if (profile.exitWithRunValue) exitCode = static_cast<int>(exitValue);
    }
  }

  if (profile.keepMutexUntilExit) {
    (void)mutex.release();  // held until the process ends
  } else {
    mutex.reset();
  }
  engine.reset();
  return exitCode;
}

}  // namespace qorvin::launcher
