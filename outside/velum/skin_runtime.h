// The heart of the UI engine: one skin's run. It loads the skin package and its layout, creates
// the skin's window, hosts the skin's scripts in the platform's JScript engine with one host
// object, keeps the components the scripts create and the event connections to them, runs the
// timers, and runs the message loop until the UI ends with an exit value.
//
// Everything here runs on the thread that called Initialize (the launcher's UI thread, a
// single-threaded apartment): script calls, component events, window messages and timers. No
// field is shared with another thread, so there are no locks.
#pragma once

#include <windows.h>
#include <activscp.h>

#include <map>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "skin_layout.h"
#include "skin_package.h"
#include "skin_window.h"
#include "window_impl.h"

namespace qorvin::velum {

class HostObject;
class ScriptSite;
class EventSink;

// Exit values the engine itself stores (a skin chooses its own with host.exit).
constexpr LONG kExitSkinNotLoaded = 2;  // no skin, or the package or layout is unusable
constexpr LONG kExitScriptError = 3;    // a script error ended the UI
constexpr LONG kExitTimedOut = 4;       // a scripted run did not end in time

class SkinRuntime : public WindowImpl<SkinRuntime> {
 public:
  SkinRuntime() noexcept;
  ~SkinRuntime();
  SkinRuntime(const SkinRuntime&) = delete;
  SkinRuntime& operator=(const SkinRuntime&) = delete;

  // The four operations of the engine object.
  [[nodiscard]] HRESULT Initialize() noexcept;
  [[nodiscard]] HRESULT LoadSkin(const wchar_t* package, const wchar_t* layoutName) noexcept;
  void SetBasePath(const wchar_t* folder);
  // Runs the UI to its end and returns the exit value; a second call returns the same value.
  LONG Run() noexcept;

  // For the script objects.
  bool scripted() const noexcept { return scripted_; }
  bool strict() const noexcept { return strict_; }
  bool ended() const noexcept { return ended_; }
  const std::wstring& basePath() const noexcept { return basePath_; }
  const std::wstring& packagePath() const noexcept { return packagePath_; }
  SkinWindow& window() noexcept { return window_; }
  const std::string* SkinFile(const std::wstring& name) const noexcept { return package_.Find(name); }

  // Ends the UI: Run returns `exitValue` once the current script call has returned. The first
  // end wins.
  void End(LONG exitValue) noexcept;

  // Calls script function `function` with `args` in the order the function declares them.
  // A failure is a script error: it is reported (unless the script engine already did) and
  // ends the UI. Returns the call's HRESULT. Calls are dropped once the skin is closing.
  HRESULT CallScript(IDispatch* function, VARIANT* args, UINT count) noexcept;
  // Hands an event's DISPPARAMS as they came to `function` (event name, param1, param2).
  HRESULT ForwardEvent(IDispatch* function, DISPPARAMS* params) noexcept;
  // Writes a script error to standard error ("file(line,column): ...") and ends the UI.
  void ReportScriptError(DWORD_PTR sourceCookie, ULONG line, LONG column, HRESULT code,
                         const std::wstring& description, const std::wstring& sourceLine) noexcept;

  // Components: creates one by ProgID or "{CLSID}"; null (with a note on standard error) when
  // it cannot be created. The runtime keeps a reference until the skin closes.
  com_ptr<IDispatch> CreateComponent(const std::wstring& id) noexcept;
  // Connects `function` to the events of `component`.
  [[nodiscard]] HRESULT Connect(IDispatch* component, IDispatch* function) noexcept;

  // Timers: `function` runs after `milliseconds`, once or every time. Returns the timer's id
  // (never 0), or 0 when no timer could be made.
  UINT_PTR StartTimer(IDispatch* function, UINT milliseconds, bool repeat) noexcept;
  void StopTimer(UINT_PTR id) noexcept;

  // Window message handlers of the skin window (WM_USER and above) and its close handler.
  void SetMessageHandler(UINT message, IDispatch* function) noexcept;
  void SetCloseHandler(IDispatch* function) noexcept;
  // Called by the skin window.
  bool HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  void OnWindowClose() noexcept;
  void OnWindowDestroyed() noexcept;

 private:
  // The message window's procedure (window_impl.h).
  friend class WindowImpl<SkinRuntime>;
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnFinalMessage(HWND) noexcept { messageWindow_ = nullptr; }
  void OnTimer(UINT_PTR id) noexcept;
  HRESULT LoadSkinInner(const wchar_t* package, const wchar_t* layoutName);
  HRESULT CreateLayoutControls(const wchar_t* layoutName);
  HRESULT StartScripts();
  void FailLoad(const std::wstring& what, LONG exitValue);
  void MessageLoop() noexcept;
  void Shutdown() noexcept;
  std::wstring ScriptName(DWORD_PTR sourceCookie) const;

  struct Timer {
    com_ptr<IDispatch> function;
    bool repeat = false;
  };
  struct Connection {
    com_ptr<IConnectionPoint> point;
    DWORD cookie = 0;
    com_ptr<EventSink> sink;
  };

  bool initialized_ = false;
  bool comInitialized_ = false;
  bool scripted_ = false;
  bool strict_ = false;
  bool loadAttempted_ = false;
  bool loaded_ = false;
  bool ran_ = false;
  bool ended_ = false;
  bool reportFirstPaint_ = false;  // print the first-paint mark after the next WM_PAINT
  bool closing_ = false;  // Shutdown has begun: no more script calls
  LONG exitValue_ = 0;
  LONG loadFailureExit_ = kExitSkinNotLoaded;
  std::wstring loadFailure_;
  unsigned errorsReported_ = 0;

  std::wstring basePath_;
  std::wstring packagePath_;
  SkinPackage package_;
  SkinLayout layout_;
  SkinWindow window_;
  HWND messageWindow_ = nullptr;  // message-only: timers and wake-ups

  com_ptr<IActiveScript> script_;
  com_ptr<ScriptSite> site_;
  com_ptr<HostObject> host_;
  std::vector<com_ptr<IDispatch>> components_;
  std::vector<Connection> connections_;
  std::map<UINT_PTR, Timer> timers_;
  UINT_PTR nextTimer_ = 100;
  std::map<UINT, com_ptr<IDispatch>> messageHandlers_;
  com_ptr<IDispatch> closeHandler_;
  LONG closeExitValue_ = 0;
};

}  // namespace qorvin::velum
