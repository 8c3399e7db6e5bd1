// ScriptDataLoader: the component's own handle on tabrix.dll, loaded by path rather than through
// registration. It creates new Tabrix objects and hands out the process-wide data centre, keeps
// the Tabrix class object cached, holds one extra reference on the script engine jscript.dll so
// the engine cannot go away while objects made for its scripts exist, and at process end clears
// and releases the data centre (tabrix.dll does not) before freeing what it loaded.
// Used from the UI thread only; it takes no lock. To learn when the script engine arrives it asks
// the system loader to tell it about every library loaded later, instead of looking the engine
// up on every new object: a failed lookup by name searches the library path on disk, which under
// a busy disk costs milliseconds per object. Where that notice is not offered it looks the engine
// up on every new object until it is found.
#pragma once

#include <windows.h>
#include <dispex.h>

#include <atomic>
#include <string>

#include "com_ptr.h"
#include "unique_handle.h"

namespace qorvin {

class ScriptDataLoader {
 public:
  // componentFolder: the folder of the component DLL, with or without a trailing backslash; the
  // library is loaded from there and nowhere else. fileName: the library's file name; the
  // components use "tabrix.dll".
  explicit ScriptDataLoader(std::wstring componentFolder, std::wstring fileName = L"tabrix.dll");
  // The teardown of process end (see the summary above).
  ~ScriptDataLoader();
  ScriptDataLoader(const ScriptDataLoader&) = delete;
  ScriptDataLoader& operator=(const ScriptDataLoader&) = delete;

  // The loader of this component DLL: created on first use, torn down at process end.
  static ScriptDataLoader& Instance();

  // A new, empty Tabrix object with one reference for the caller; null on any failure (the
  // failure has been shown through ShowErrorBox where the loading steps say so).
  com_ptr<IDispatchEx> NewObject() noexcept;
  // The process-wide data centre, created once and cached; null on failure.
  com_ptr<IDispatchEx> DataCenter() noexcept;

  HMODULE library() const noexcept { return library_.get(); }
  HMODULE script_engine() const noexcept { return script_engine_.get(); }

 private:
  // Loads the library when it is not loaded yet; false (after the box) when that fails.
  bool EnsureLoaded() noexcept;
  // Takes the extra reference on the script engine once it is in the process.
  void HoldScriptEngine() noexcept;
  void StopEngineWatch() noexcept;
  static void CALLBACK OnLibraryLoaded(ULONG reason, const void* data, void* context);
  com_ptr<IDispatchEx> Create(REFCLSID clsid) noexcept;

  std::wstring folder_;
  std::wstring fileName_;
  unique_hmodule library_;
  unique_hmodule script_engine_;
  com_ptr<IClassFactory> tabrixFactory_;
  com_ptr<IDispatchEx> dataCenter_;
  // The system loader's registration of OnLibraryLoaded; null when none is held.
  void* engineWatch_ = nullptr;
  bool engineWatchTried_ = false;
  // Set by OnLibraryLoaded (on whichever thread loads a library) when the engine may have arrived.
  std::atomic<bool> engineMayBeLoaded_{true};
};

}  // namespace qorvin
