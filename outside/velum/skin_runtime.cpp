// One skin's run: loading, scripts, components, timers and the message loop; see skin_runtime.h.
#include "skin_runtime.h"

#include <commctrl.h>
#include <objbase.h>

#include <cwchar>
#include <new>

#include "control_object.h"
#include "controls/pictures.h"
#include "event_sink.h"
#include "host_object.h"
#include "result_macros.h"
#include "script_site.h"
#include "text_util.h"
#include "velum_module.h"

namespace qorvin::velum {

namespace {

// {F414C260-6AC0-11CF-B6D1-00AA00BBBB58}: the platform's JScript engine.
constexpr CLSID kJScriptClsid = {0xf414c260, 0x6ac0, 0x11cf, {0xb6, 0xd1, 0x00, 0xaa, 0x00, 0xbb, 0xbb, 0x58}};

// The message-only window of this class carries the watchdog timer, the script timers and the
// wake-up that End posts. Initialize registers the class once per module.
constexpr wchar_t kMessageWindowClass[] = L"VelumEngineMessages";
// Script timers take their ids from nextTimer_, which starts at 100, so they never collide with
// the watchdog's id on the shared message window.
constexpr UINT_PTR kWatchdogTimer = 1;
// Used when the timeout variable is unset, empty, has a non-digit, is zero, or is above 86400 (one
// day).
constexpr DWORD kDefaultScriptedSeconds = 300;

// GetEnvironmentVariableW returns 0 for an unset name and the needed size (64 or more) for a value
// that does not fit, so both yield an empty string. For example, a 70-character value returns 71
// and is treated as unset.
std::wstring Environment(const wchar_t* name) {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 64);
  return length > 0 && length < 64 ? std::wstring(value, length) : std::wstring();
}

// Only "1", or "true" or "yes" in any letter case, switches on; "0", "on" or an empty value leave
// it off.
bool SwitchOn(const wchar_t* name) {
  const std::wstring value = Environment(name);
  return value == L"1" || _wcsicmp(value.c_str(), L"true") == 0 || _wcsicmp(value.c_str(), L"yes") == 0;
}

// A scripted run is asked for with QORVIN_DEMO_SCRIPTED=1 (or "true", "yes"); QORVIN_DEMO_STRICT
// (same values) makes it strict: the walk may leave nothing out.
bool ScriptedRunRequested() { return SwitchOn(L"QORVIN_DEMO_SCRIPTED"); }
// Strict is never on outside a scripted run, even when the strict variable is set.
bool StrictRunRequested() { return ScriptedRunRequested() && SwitchOn(L"QORVIN_DEMO_STRICT"); }

// How long a scripted run may take before the engine ends it: QORVIN_DEMO_TIMEOUT seconds.
DWORD ScriptedRunSeconds() {
  const std::wstring value = Environment(L"QORVIN_DEMO_TIMEOUT");
  DWORD seconds = 0;
  for (wchar_t c : value) {
    // The bound is checked before each multiply, so the value stays at most 864009 and cannot
    // overflow a DWORD. For example, "90000" passes the loop and is then refused at the final
    // check, while "1000000" returns at its seventh digit.
    if (c < L'0' || c > L'9' || seconds > 86400) return kDefaultScriptedSeconds;
    seconds = seconds * 10 + static_cast<DWORD>(c - L'0');
  }
  // An empty value leaves seconds at 0, so it falls back to the default as well.
  return seconds > 0 && seconds <= 86400 ? seconds : kDefaultScriptedSeconds;
}

// Cuts after the last backslash or slash, so "C:\skins\a.zip" gives "a.zip"; a path with no
// separator comes back whole.
std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The environment is read once, here; later changes to the variables do not affect this run.
SkinRuntime::SkinRuntime() noexcept : scripted_(ScriptedRunRequested()), strict_(StrictRunRequested()) {}

// Shutdown runs first so that the script engine and the components are released while COM is still
// initialized. CoUninitialize balances only a CoInitializeEx call of this object that succeeded.
SkinRuntime::~SkinRuntime() {
  Shutdown();
  if (messageWindow_) DestroyWindow(messageWindow_);
  if (comInitialized_) CoUninitialize();
}

HRESULT SkinRuntime::Initialize() noexcept {
  // Both LoadSkinInner and Run call this, so a second call returns at once.
  if (initialized_) return S_OK;
  // The launchers have made this thread an apartment already; this only balances that for a
  // caller that has not (the engine needs COM for the script engine and the components).
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE also counts as success and must be balanced. RPC_E_CHANGED_MODE means the thread is
  // already in another apartment; it is accepted but not counted, so the destructor will not
  // uninitialize it.
  if (SUCCEEDED(com)) comInitialized_ = true;
  else if (com != RPC_E_CHANGED_MODE) return com;

  // These are the classes AddControl uses: the progress bar, the standard controls and the tab
  // control.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  RETURN_IF_FAILED(SkinWindow::RegisterWindowClass());

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  // The class is registered only if it is not already there, so a second runtime in the same
  // module reuses it.
  if (!GetClassInfoExW(ModuleInstance(), kMessageWindowClass, &wc)) {
    wc.lpfnWndProc = Procedure;
    wc.hInstance = ModuleInstance();
    wc.lpszClassName = kMessageWindowClass;
    RETURN_IF_WIN32_BOOL_FALSE(RegisterClassExW(&wc));
  }
  // HWND_MESSAGE makes the window invisible and message-only. `this` goes in as the creation
  // parameter so that messages for the window reach OnMessage.
  messageWindow_ = CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ModuleInstance(), this);
  RETURN_LAST_ERROR_IF_NULL(messageWindow_);
  // The flag is set only after every step has succeeded, so a failed call is tried again in full
  // on the next call.
  initialized_ = true;
  return S_OK;
}

// A null folder gives an empty base path.
void SkinRuntime::SetBasePath(const wchar_t* folder) { basePath_ = folder ? folder : L""; }

// Each call overwrites the stored reason and exit value, which Run later uses, and also writes the
// reason to standard error at once.
void SkinRuntime::FailLoad(const std::wstring& what, LONG exitValue) {
  loadFailure_ = what;
  loadFailureExit_ = exitValue;
  WriteStdErr(L"Velum: " + what);
}

HRESULT SkinRuntime::LoadSkin(const wchar_t* package, const wchar_t* layoutName) noexcept try {
  // A runtime loads at most once: a second call is refused even when the first one failed.
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), loadAttempted_);
  loadAttempted_ = true;
  const HRESULT hr = LoadSkinInner(package, layoutName);
  // loaded_ alone decides which path Run takes.
  loaded_ = SUCCEEDED(hr);
  if (!loaded_) {
    // Whatever was made for the broken skin goes; Run then shows only the failure.
    Shutdown();
    // Shutdown left closing_ set; clearing it lets the failure window that Run may show end the
    // run when it is closed or destroyed.
    closing_ = false;
  }
  return hr;
}
CATCH_RETURN()

HRESULT SkinRuntime::LoadSkinInner(const wchar_t* package, const wchar_t* layoutName) {
  // Both names must be non-null and non-empty.
  if (!package || !*package || !layoutName || !*layoutName) {
    FailLoad(L"no skin package or layout was named", kExitSkinNotLoaded);
    return E_INVALIDARG;
  }
  packagePath_ = package;
  HRESULT hr = Initialize();
  if (FAILED(hr)) {
    FailLoad(L"the engine cannot start (" + HexCode(hr) + L")", kExitSkinNotLoaded);
    return hr;
  }
  std::wstring error;
  hr = package_.Open(packagePath_, &error);
  if (FAILED(hr)) {
    FailLoad(L"cannot load the skin package " + packagePath_ + L": " + error, kExitSkinNotLoaded);
    return hr;
  }
  const std::string* layoutBytes = package_.Find(layoutName);
  if (!layoutBytes) {
    FailLoad(std::wstring(L"the skin package has no layout ") + layoutName, kExitSkinNotLoaded);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  hr = ParseSkinLayout(*layoutBytes, &layout_, &error);
  if (FAILED(hr)) {
    FailLoad(std::wstring(layoutName) + L": " + error, kExitSkinNotLoaded);
    return hr;
  }
  // Every script is confirmed present before any window exists, and StartScripts dereferences Find
  // without a check because of this loop.
  for (const auto& script : layout_.scripts) {
    if (!package_.Find(script)) {
      FailLoad(std::wstring(layoutName) + L": the script " + script + L" is not in the package", kExitSkinNotLoaded);
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
  }
  hr = window_.Create(this, layout_.title, layout_.width, layout_.height);
  if (FAILED(hr)) {
    FailLoad(L"cannot create the skin window (" + HexCode(hr) + L"; is there a display?)", kExitSkinNotLoaded);
    return hr;
  }
  hr = CreateLayoutControls(layoutName);
  if (FAILED(hr)) return hr;  // reported already
  hr = StartScripts();
  if (FAILED(hr)) return hr;  // reported already
  return S_OK;
}

// The pages and controls the layout declares, before any script runs.
HRESULT SkinRuntime::CreateLayoutControls(const wchar_t* layoutName) {
  for (const LayoutControl& declared : layout_.controls) {
    ControlKind kind;
    if (!ControlKindFromName(declared.kind, &kind)) continue;  // the parser lets only known kinds through
    com_ptr<ControlObject> control =
        window_.AddControl(kind, declared.text, declared.x, declared.y, declared.width, declared.height);
    if (!control) {
      FailLoad(std::wstring(layoutName) + L": the control " + declared.kind + L" " + declared.id + L" cannot be created",
               kExitSkinNotLoaded);
      return E_FAIL;
    }
    control->SetId(declared.id);
    control->SetPage(declared.page);
    if (kind == ControlKind::kTabs) {
      // Each tabs control gets every page of the layout, in the layout's order.
      for (const LayoutPage& page : layout_.pages) control->AddPage(page.id, page.title);
    }
    if ((kind == ControlKind::kImage || kind == ControlKind::kPicture) && !declared.src.empty()) {
      const std::string* bytes = package_.Find(declared.src);
      Image image;
      // A src that the package lacks is passed as kIo, so ShowPicture reports it like a failed
      // read. An empty returned string means the picture was shown.
      const std::wstring refused = control->ShowPicture(image, bytes ? LoadPictureBytes(*bytes, &image) : ImageError::kIo);
      // A skin picture that cannot be shown leaves an empty box; the skin still runs.
      if (!refused.empty()) WriteStdErr(std::wstring(L"Velum: ") + layoutName + L": " + declared.src + L": " + refused);
    }
  }
  // The first declared page is shown first. With no pages the id is empty, so controls tied to a
  // page are hidden and controls without a page keep their state.
  window_.ShowPage(layout_.pages.empty() ? std::wstring() : layout_.pages.front().id);
  return S_OK;
}

// Creates the script engine and hands it the skin's scripts. The scripts' global code runs when
// Run connects the engine, so that nothing of the skin runs before the UI does.
HRESULT SkinRuntime::StartScripts() {
  HRESULT hr = CoCreateInstance(kJScriptClsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IActiveScript),
                                script_.put_void());
  if (FAILED(hr)) {
    FailLoad(L"the JScript engine cannot be created (" + HexCode(hr) + L")", kExitSkinNotLoaded);
    return hr;
  }
  // The host is made before the site because the site is built with the host's pointer. nothrow
  // new yields null when memory is short, which the check below catches.
  host_ = com_ptr<HostObject>::attach(new (std::nothrow) HostObject(this));
  site_ = com_ptr<ScriptSite>::attach(host_ ? new (std::nothrow) ScriptSite(this, host_.get()) : nullptr);
  if (!host_ || !site_) {
    FailLoad(L"out of memory", kExitSkinNotLoaded);
    return E_OUTOFMEMORY;
  }

  com_ptr<IActiveScriptParse> parser;
  hr = script_->QueryInterface(__uuidof(IActiveScriptParse), parser.put_void());
  // The steps run in order and stop at the first failure: the engine is initialized, then given
  // the site, then given the global name "host", which it resolves through the site.
  if (SUCCEEDED(hr)) hr = parser->InitNew();
  if (SUCCEEDED(hr)) hr = script_->SetScriptSite(site_.get());
  if (SUCCEEDED(hr)) hr = script_->AddNamedItem(L"host", SCRIPTITEM_ISVISIBLE);
  if (FAILED(hr)) {
    FailLoad(L"the JScript engine cannot be set up (" + HexCode(hr) + L")", kExitSkinNotLoaded);
    return hr;
  }
  for (size_t i = 0; i < layout_.scripts.size(); ++i) {
    const std::wstring text = DecodeSkinText(*package_.Find(layout_.scripts[i]));
    // If ReportScriptError already ran during the parse, the counter has moved, and the error is
    // not reported a second time.
    const unsigned errorsBefore = errorsReported_;
    EXCEPINFO exception = {};
    // The cookie (index + 1) names the file again when an error is reported.
    hr = parser->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, static_cast<DWORD_PTR>(i + 1), 0, 0,
                                 nullptr, &exception);
    // SysFreeString ignores null. The description is copied before its BSTR is freed.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    std::wstring description =
        exception.bstrDescription ? std::wstring(exception.bstrDescription, SysStringLen(exception.bstrDescription)) : L"";
    SysFreeString(exception.bstrDescription);
    if (FAILED(hr)) {
      if (errorsReported_ == errorsBefore) {
        // A column of -1 makes ReportScriptError leave out the "(line,column)" part. The cookie i
        // + 1 names the file, and the exception's scode is preferred over the call's HRESULT.
        ReportScriptError(i + 1, 0, -1, exception.scode ? exception.scode : hr,
                          description.empty() ? L"the script cannot be compiled" : description, L"");
      }
      // These are set directly instead of through FailLoad because the error is already on
      // standard error. kExitScriptError makes Run end at once rather than show the failure
      // window.
      loadFailure_ = L"a script of the skin has an error";
      loadFailureExit_ = kExitScriptError;
      return hr;
    }
  }
  return S_OK;
}

LONG SkinRuntime::Run() noexcept try {
  // ran_ makes Run one-shot, so a second call returns the stored exit value.
  if (ran_) return exitValue_;
  ran_ = true;
  BeginBufferedStdOut();
  if (!loaded_) {
    if (!loadAttempted_) FailLoad(L"no skin was loaded", kExitSkinNotLoaded);
    // A person at the screen is told why nothing shows, and ends the run by closing that
    // window; an unattended run, or a broken script, ends at once.
    closeExitValue_ = loadFailureExit_;
    // The failure window appears only when all of these hold: the run is interactive, it has not
    // ended, the failure is kExitSkinNotLoaded, and the window can be made. For example, a script
    // compile error (exit 3) goes straight to End(3).
    if (!scripted_ && !ended_ && loadFailureExit_ == kExitSkinNotLoaded && SUCCEEDED(Initialize()) &&
        SUCCEEDED(window_.Create(this, L"Velum", 480, 120))) {
      // Closing this window calls OnWindowClose, which ends the run with closeExitValue_, the load
      // failure's exit value.
      window_.AddControl(ControlKind::kLabel, L"The skin could not be loaded:\r\n" + loadFailure_, 12, 12, 456, 96);
      window_.Show();
      MessageLoop();
    } else {
      End(loadFailureExit_);
    }
  } else {
    window_.Show();
    if (scripted_) {
      const DWORD seconds = ScriptedRunSeconds();
      // At most 86400 seconds times 1000 is 86,400,000 ms, which fits a UINT.
      SetTimer(messageWindow_, kWatchdogTimer, seconds * 1000, nullptr);
    }
    const unsigned errorsBefore = errorsReported_;
    // The same counter test as in StartScripts keeps an error that the engine already reported
    // through the site from being written twice.
    const HRESULT hr = script_->SetScriptState(SCRIPTSTATE_CONNECTED);
    if (FAILED(hr) && errorsReported_ == errorsBefore) {
      WriteStdErr(L"Velum: the skin's scripts cannot be started (" + HexCode(hr) + L")");
      End(kExitScriptError);
    }
    // This is set only after connecting, so only a paint that follows the scripts' global code
    // counts.
    reportFirstPaint_ = true;
    MessageLoop();
  }
  // Every path that reaches here releases the skin before Run returns.
  Shutdown();
  if (scripted_) WriteStdOut(L"Velum: the UI ended with exit value " + std::to_wstring(exitValue_));
  EndBufferedStdOut();
  return exitValue_;
} catch (...) {
  // Out of memory in the engine itself: end the UI rather than leave the launcher hanging.
  End(kExitScriptError);
  Shutdown();
  EndBufferedStdOut();
  return exitValue_;
}

void SkinRuntime::MessageLoop() noexcept {
  MSG msg;
  // End posts WM_NULL so that a blocked GetMessageW returns and this test sees ended_.
  while (!ended_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 only for WM_QUIT.
    if (got == 0) {
      // Someone posted WM_QUIT to this thread: that ends the UI with its code.
      End(static_cast<LONG>(msg.wParam));
      break;
    }
    // -1 means GetMessageW itself failed, and the run ends as a script error.
    if (got == -1) {
      End(kExitScriptError);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    // The window was shown before the scripts ran; the first paint after them draws the page
    // with what the scripts put on it: the mark that start-up benchmarks time.
    if (reportFirstPaint_ && msg.message == WM_PAINT) {
      reportFirstPaint_ = false;
      WriteStdOut(L"Velum: first page painted");
      FlushStdOut();
    }
  }
}

void SkinRuntime::End(LONG exitValue) noexcept {
  // Only the first call sets the exit value; later calls return at once.
  if (ended_) return;
  ended_ = true;
  exitValue_ = exitValue;
  if (messageWindow_) PostMessageW(messageWindow_, WM_NULL, 0, 0);  // wakes GetMessage
}

// Releases the skin in reverse order of making it: timers and handlers, event connections,
// the script engine (which drops the script's references), the components, the window.
void SkinRuntime::Shutdown() noexcept {
  // closing_ is set first, so any CallScript, Connect, StartTimer or CreateComponent during the
  // teardown is refused.
  closing_ = true;
  if (messageWindow_) {
    // The watchdog is not in timers_, so it is killed separately.
    KillTimer(messageWindow_, kWatchdogTimer);
    for (const auto& timer : timers_) KillTimer(messageWindow_, timer.first);
  }
  timers_.clear();
  messageHandlers_.clear();
  closeHandler_.reset();
  for (auto& connection : connections_) {
    // Each sink is detached from the runtime before its connection is withdrawn.
    connection.sink->Detach();
    connection.point->Unadvise(connection.cookie);
  }
  connections_.clear();
  if (host_) host_->Detach();
  if (site_) site_->Detach();
  if (script_) {
    // The engine is disconnected, then closed, then released.
    script_->SetScriptState(SCRIPTSTATE_DISCONNECTED);
    script_->Close();
    script_.reset();
  }
  site_.reset();
  host_.reset();
  components_.clear();
  // The window goes last, after everything the scripts could reach.
  window_.Destroy();
}

std::wstring SkinRuntime::ScriptName(DWORD_PTR sourceCookie) const {
  // Cookies 1 to n map to the layout's scripts, so cookie 2 gives scripts[1]. A cookie of 0, which
  // ForwardEvent uses, or one out of range gives the package's file name.
  if (sourceCookie >= 1 && sourceCookie <= layout_.scripts.size()) return layout_.scripts[sourceCookie - 1];
  return FileNameOf(packagePath_);
}

void SkinRuntime::ReportScriptError(DWORD_PTR sourceCookie, ULONG line, LONG column, HRESULT code,
                                    const std::wstring& description, const std::wstring& sourceLine) noexcept try {
  // Callers compare this counter before and after a call to tell whether a report already
  // happened.
  ++errorsReported_;
  std::wstring where = ScriptName(sourceCookie);
  if (column >= 0) where += L"(" + std::to_wstring(line + 1) + L"," + std::to_wstring(column + 1) + L")";
  WriteStdErr(where + L": script error " + HexCode(code) + L": " +
              (description.empty() ? std::wstring(L"(no description)") : description));
  if (!sourceLine.empty()) WriteStdErr(L"    " + sourceLine);
  // Every reported script error ends the UI with exit value 3.
  End(kExitScriptError);
} catch (...) {
  End(kExitScriptError);
}

HRESULT SkinRuntime::CallScript(IDispatch* function, VARIANT* args, UINT count) noexcept {
  if (closing_ || !function) return S_FALSE;
  // DISPPARAMS keeps the arguments last to first.
  VARIANT reversed[8];
  // At most eight arguments fit. The VARIANTs are copied as plain structs, so the caller keeps
  // ownership of them. For example, args {wParam, lParam} become {lParam, wParam}.
  if (count > 8) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];
  // With no arguments the array pointer is null.
  DISPPARAMS params = {count ? reversed : nullptr, nullptr, count, 0};
  return ForwardEvent(function, &params);
}

HRESULT SkinRuntime::ForwardEvent(IDispatch* function, DISPPARAMS* params) noexcept {
  if (closing_ || !function) return S_FALSE;
  const unsigned errorsBefore = errorsReported_;
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception = {};
  UINT argError = 0;
  // DISPID_VALUE with DISPATCH_METHOD calls the script function object itself.
  const HRESULT hr = function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params,
                                      &result, &exception, &argError);
  VariantClear(&result);
  // A deferred fill-in supplies the description and scode before they are read below.
  if (hr == DISP_E_EXCEPTION && exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
  if (FAILED(hr) && errorsReported_ == errorsBefore) {
    // The script engine did not report this one through the site, so the place is unknown.
    try {
      const HRESULT code = hr == DISP_E_EXCEPTION && exception.scode ? exception.scode : hr;
      const std::wstring description = exception.bstrDescription ? exception.bstrDescription : L"(no description)";
      ReportScriptError(0, 0, -1, code, L"in a script function called by the engine: " + description, L"");
    } catch (...) {
      End(kExitScriptError);
    }
  }
  // The strings are freed on every path; SysFreeString ignores null.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

com_ptr<IDispatch> SkinRuntime::CreateComponent(const std::wstring& id) noexcept try {
  // No component is created once the skin is closing.
  if (closing_) return nullptr;
  CLSID clsid;
  // An id that starts with "{" is parsed as a CLSID string; any other id is looked up as a ProgID.
  HRESULT hr = !id.empty() && id[0] == L'{' ? CLSIDFromString(id.c_str(), &clsid) : CLSIDFromProgID(id.c_str(), &clsid);
  com_ptr<IDispatch> component;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          component.put_void());
  }
  // A success that yields no pointer is reported as E_NOINTERFACE.
  if (FAILED(hr) || !component) {
    WriteStdErr(L"Velum: the component " + id + L" cannot be created (" + HexCode(FAILED(hr) ? hr : E_NOINTERFACE) + L")");
    return nullptr;
  }
  // This reference keeps the component alive until Shutdown clears the list.
  components_.push_back(component);
  return component;
} catch (...) {
  return nullptr;  // out of memory: the script sees a component that cannot be created
}

HRESULT SkinRuntime::Connect(IDispatch* component, IDispatch* function) noexcept try {
  RETURN_HR_IF(E_UNEXPECTED, closing_);
  IID source;
  HRESULT hr = FindSourceInterface(component, &source);
  com_ptr<IConnectionPoint> point;
  if (SUCCEEDED(hr)) {
    com_ptr<IConnectionPointContainer> container;
    hr = component->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(source, point.put());
  }
  if (FAILED(hr)) {
    WriteStdErr(L"Velum: cannot connect to a component's events (" + HexCode(hr) + L")");
    return hr;
  }
  // The sink is built for the source interface found above, so events of that interface reach
  // `function`.
  com_ptr<EventSink> sink = com_ptr<EventSink>::attach(new (std::nothrow) EventSink(this, function, source));
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, sink.get());
  DWORD cookie = 0;
  hr = point->Advise(static_cast<IDispatch*>(sink.get()), &cookie);
  if (FAILED(hr)) {
    WriteStdErr(L"Velum: the component refused the event connection (" + HexCode(hr) + L")");
    return hr;
  }
  // The point, cookie and sink are kept so that Shutdown can detach the sink and Unadvise.
  connections_.push_back(Connection{point, cookie, sink});
  return S_OK;
}
CATCH_RETURN()

UINT_PTR SkinRuntime::StartTimer(IDispatch* function, UINT milliseconds, bool repeat) noexcept try {
  if (closing_ || !messageWindow_ || !function) return 0;
  // Ids count up from 100 and are not reused within a run, so 0 never means a live timer. An id is
  // used up even if SetTimer fails.
  const UINT_PTR id = nextTimer_++;
  if (!SetTimer(messageWindow_, id, milliseconds, nullptr)) return 0;
  // The map keeps a reference to the function until the timer is stopped or a one-shot timer
  // fires.
  timers_[id] = Timer{com_ptr<IDispatch>(function), repeat};
  return id;
} catch (...) {
  return 0;
}

// Unknown ids are ignored, and this includes the watchdog's id 1, which is never in timers_.
void SkinRuntime::StopTimer(UINT_PTR id) noexcept {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  KillTimer(messageWindow_, id);
  timers_.erase(found);
}

void SkinRuntime::OnTimer(UINT_PTR id) noexcept {
  if (id == kWatchdogTimer) {
    KillTimer(messageWindow_, id);
    try {
      WriteStdErr(L"Velum: the scripted run did not end within " + std::to_wstring(ScriptedRunSeconds()) +
                  L" seconds");
    } catch (...) {
    }
    End(kExitTimedOut);
    return;
  }
  auto found = timers_.find(id);
  // A WM_TIMER for an id no longer in the map is killed so that it stops recurring.
  if (found == timers_.end()) {
    KillTimer(messageWindow_, id);
    return;
  }
  // The reference is copied first, so the function stays alive through the call even if it stops
  // its own timer.
  com_ptr<IDispatch> function = found->second.function;
  // A one-shot timer is removed before the call, so the function may start a new timer inside it.
  if (!found->second.repeat) {
    KillTimer(messageWindow_, id);
    timers_.erase(found);
  }
  CallScript(function.get(), nullptr, 0);
}

void SkinRuntime::SetMessageHandler(UINT message, IDispatch* function) noexcept try {
  if (closing_) return;
  if (function) {
    // A new handler replaces the one for the same message; a null function removes it.
    messageHandlers_[message] = com_ptr<IDispatch>(function);
  } else {
    messageHandlers_.erase(message);
  }
} catch (...) {
}

void SkinRuntime::SetCloseHandler(IDispatch* function) noexcept {
  // A null function clears the close handler.
  if (!closing_) closeHandler_ = com_ptr<IDispatch>(function);
}

bool SkinRuntime::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  // Returning false for an unregistered message lets SkinWindow fall through to DefWindowProcW.
  auto found = messageHandlers_.find(message);
  if (found == messageHandlers_.end()) return false;
  com_ptr<IDispatch> function = found->second;
  VARIANT args[2];
  // wParam and lParam are cut to 32-bit LONGs, and the script receives them in that order.
  V_VT(&args[0]) = VT_I4;
  V_I4(&args[0]) = static_cast<LONG>(wParam);
  V_VT(&args[1]) = VT_I4;
  V_I4(&args[1]) = static_cast<LONG>(lParam);
  CallScript(function.get(), args, 2);
  return true;
}

void SkinRuntime::OnWindowClose() noexcept {
  // With a close handler the script decides what happens, and the window stays open until it ends
  // the UI. Without one, closing ends the run with closeExitValue_: 0 for a loaded skin, or the
  // load failure's value.
  if (closeHandler_ && !closing_) {
    com_ptr<IDispatch> function = closeHandler_;
    CallScript(function.get(), nullptr, 0);
    return;
  }
  End(closeExitValue_);
}

void SkinRuntime::OnWindowDestroyed() noexcept {
  // A window destroyed during Shutdown does not end the run; any other destruction ends it.
  if (!closing_) End(closeExitValue_);
}

LRESULT SkinRuntime::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only timers are handled here; the WM_NULL wake-up from End goes to DefWindowProcW.
  if (message == WM_TIMER) {
    OnTimer(static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace qorvin::velum
