// The `host` object of skin scripts; see host_object.h.
#include "host_object.h"

#include <vector>

#include "component_call.h"
#include "confined_path.h"
#include "control_object.h"
#include "flash_view.h"
#include "skin_runtime.h"
#include "text_util.h"
#include "variant_holders.h"

namespace qorvin::velum {

namespace {

// Ids count up from 1, so a member inserted in the middle renumbers every one after it. A new id
// needs an entry in kMembers and a case in InvokeMember or InstallerMember, or scripts get
// DISP_E_MEMBERNOTFOUND.
enum : DISPID {
  kCreate = 1, kConnect, kCall, kLastHr, kPrint, kReadFile, kTitle, kAddLabel, kAddButton,
  kAddList, kAddProgress, kAddLog, kBringToFront, kOnMessage, kOnClose, kSetTimeout,
  kSetInterval, kClearTimer, kExit, kScripted, kBasePath, kSkinPath, kFindWindow, kCloseWindow,
  kDebugCrash, kAddFlashView, kControl, kAddTabs, kAddTiles, kAddImage, kAddPicture, kAddText,
  kAddEdit, kPage, kSnapshot, kDownload, kRemoveDownload, kUnzip, kDeploySetting, kExpand, kFileExists,
  kRegisterServer, kInstallDeploySettings, kStartMenuShortcut, kStrict,
};

// The names scripts use, each paired with its id. The constructor hands the table and its element
// count to DispatchObject, so the names are resolved from this table alone.
const DispatchMember kMembers[] = {
    {L"create", kCreate},           {L"connect", kConnect},         {L"call", kCall},
    {L"lastHr", kLastHr},           {L"print", kPrint},             {L"readFile", kReadFile},
    {L"title", kTitle},             {L"addLabel", kAddLabel},       {L"addButton", kAddButton},
    {L"addList", kAddList},         {L"addProgress", kAddProgress}, {L"addLog", kAddLog},
    {L"bringToFront", kBringToFront}, {L"onMessage", kOnMessage},   {L"onClose", kOnClose},
    {L"setTimeout", kSetTimeout},   {L"setInterval", kSetInterval}, {L"clearTimer", kClearTimer},
    {L"exit", kExit},               {L"scripted", kScripted},       {L"basePath", kBasePath},
    {L"skinPath", kSkinPath},       {L"findWindow", kFindWindow},   {L"closeWindow", kCloseWindow},
    {L"debugCrash", kDebugCrash},   {L"addFlashView", kAddFlashView}, {L"control", kControl},
    {L"addTabs", kAddTabs},         {L"addTiles", kAddTiles},       {L"addImage", kAddImage},
    {L"addPicture", kAddPicture},   {L"addText", kAddText},         {L"addEdit", kAddEdit},
    {L"page", kPage},               {L"snapshot", kSnapshot},       {L"download", kDownload},
    {L"removeDownload", kRemoveDownload}, {L"unzip", kUnzip},       {L"deploySetting", kDeploySetting},
    {L"expand", kExpand},           {L"fileExists", kFileExists},   {L"registerServer", kRegisterServer},
    {L"installDeploySettings", kInstallDeploySettings},             {L"startMenuShortcut", kStartMenuShortcut},
    {L"strict", kStrict},
};

// The folder snapshots are written to, given by whoever starts the run.
std::wstring SnapshotFolder() {
  wchar_t folder[MAX_PATH] = {};
  // GetEnvironmentVariableW returns 0 when the variable is unset. When the buffer is too small it
  // returns the size needed, terminator included, so a 300-character value gives 301 and the
  // folder becomes "".
  const DWORD length = GetEnvironmentVariableW(L"QORVIN_SNAPSHOT_DIR", folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// The positional numbers x, y, width, height starting at argument `first`.
HRESULT ReadBox(const ScriptArgs& args, UINT first, LONG box[4]) {
  // Reads arguments first to first+3 as integers. The first one that is not an integer ends the
  // loop with a type mismatch and leaves box partly filled.
  for (UINT i = 0; i < 4; ++i) {
    if (FAILED(args.Int(first + i, &box[i]))) return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// The visible top-level windows whose title begins with a text (a scripted walk checks that a
// program it started shows its window, and closes it again).
struct WindowSearch {
  std::wstring prefix;
  std::vector<HWND> found;
};

// EnumWindows callback, returning TRUE so that every top-level window is visited. Titles are cut
// at 255 characters, so a longer prefix never matches: wcsncmp meets the title's terminator first.
BOOL CALLBACK CollectTitled(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (IsWindowVisible(window) && wcsncmp(title, search->prefix.c_str(), search->prefix.size()) == 0) {
    search->found.push_back(window);
  }
  return TRUE;
}

std::vector<HWND> WindowsTitled(const std::wstring& prefix) {
  WindowSearch search{prefix, {}};
  // Without this check an empty prefix would match every visible window, so an empty text finds
  // nothing instead.
  if (!prefix.empty()) EnumWindows(&CollectTitled, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

// The downloads share the runtime pointer, so their completions reach the same skin as the host's
// own members.
HostObject::HostObject(SkinRuntime* runtime) noexcept
    : DispatchObject(kMembers, sizeof kMembers / sizeof kMembers[0]), runtime_(runtime), downloads_(runtime) {}

HRESULT HostObject::InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) {
  // Once the skin is closing, every member reports success without touching result, so a script
  // sees an empty value rather than an error.
  if (!runtime_) return S_OK;  // the skin is closing
  SkinRuntime& runtime = *runtime_;
  std::wstring text;
  LONG number = 0;
  switch (id) {
    case kCreate: {
      if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
      com_ptr<IDispatch> component = runtime.CreateComponent(text);
      SetResultObject(result, component.get());
      return S_OK;
    }
    case kConnect: {
      com_ptr<IDispatch> component, function;
      if (FAILED(args.Object(0, component.put(), true)) || FAILED(args.Object(1, function.put(), false))) {
        return DISP_E_TYPEMISMATCH;
      }
      // A null component answers false rather than a type mismatch.
      SetResultBool(result, component && SUCCEEDED(runtime.Connect(component.get(), function.get())));
      return S_OK;
    }
    case kCall:
      return CallComponent(args, result);
    case kLastHr:
      // Only the call member sets lastHr_, so this reads the method result of the last call,
      // whichever member ran since.
      SetResultInt(result, lastHr_);
      return S_OK;
    case kPrint:
      WriteStdOut(VariantText(args.at(0)));
      return S_OK;
    case kReadFile: {
      if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
      const std::string* bytes = runtime.SkinFile(text);
      // SkinFile answers null for a name the skin package does not hold, and the script then gets
      // null instead of text.
      if (bytes) {
        SetResultText(result, DecodeSkinText(*bytes));
      } else {
        SetResultObject(result, nullptr);
      }
      return S_OK;
    }
    case kTitle:
      // Title and page are properties: a get reads the window's value, a put sets it.
      if (!args.IsPut()) {
        SetResultText(result, runtime.window().Title());
        return S_OK;
      }
      if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
      runtime.window().SetTitle(text);
      return S_OK;
    case kAddLabel:
    case kAddButton:
    case kAddList:
    case kAddProgress:
    case kAddLog:
    case kAddTabs:
    case kAddTiles:
    case kAddImage:
    case kAddPicture:
    case kAddText:
    case kAddEdit:
      return AddControl(id, args, result);
    case kControl: {
      if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
      com_ptr<ControlObject> control = runtime.window().FindControl(text);
      SetResultObject(result, control.get());
      return S_OK;
    }
    case kPage:
      if (!args.IsPut()) {
        SetResultText(result, runtime.window().currentPage());
        return S_OK;
      }
      if (FAILED(ScriptArgs::TextOf(args.PutValue(), &text))) return DISP_E_TYPEMISMATCH;
      runtime.window().ShowPage(text);
      return S_OK;
    case kSnapshot: {
      if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
      const std::wstring folder = SnapshotFolder();
      const std::wstring refused = runtime.window().Snapshot(folder, text);
      if (refused.empty()) {
        SetResultText(result, NormalizeSeparators(folder) + L"\\" + text);
      } else {
        WriteStdErr(L"Velum: no snapshot " + text + L": " + refused);
        SetResultObject(result, nullptr);
      }
      return S_OK;
    }
    case kAddFlashView: {
      LONG box[4];
      if (FAILED(ReadBox(args, 0, box))) return DISP_E_TYPEMISMATCH;
      FlashView* view = FlashView::Create(runtime.window().hwnd(), box[0], box[1], box[2], box[3]);
      if (!view) return E_FAIL;
      SetResultObject(result, view);
      view->Release();
      return S_OK;
    }
    case kBringToFront:
      runtime.window().BringToFront();
      return S_OK;
    case kOnMessage: {
      com_ptr<IDispatch> function;
      if (FAILED(args.Int(0, &number)) || FAILED(args.Object(1, function.put(), true))) return DISP_E_TYPEMISMATCH;
      // Keeps handlers to message numbers WM_USER (0x0400) through 0xBFFF, the application-defined
      // ranges, so a system message such as WM_CLOSE (0x0010) is refused with E_INVALIDARG.
      if (number < WM_USER || number > 0xBFFF) return E_INVALIDARG;
      runtime.SetMessageHandler(static_cast<UINT>(number), function.get());
      return S_OK;
    }
    case kOnClose: {
      // onClose is write-only: reading it reports the member as not found.
      if (!args.IsPut()) return DISP_E_MEMBERNOTFOUND;
      com_ptr<IDispatch> function;
      if (FAILED(ScriptArgs::ObjectOf(args.PutValue(), function.put(), true))) return DISP_E_TYPEMISMATCH;
      runtime.SetCloseHandler(function.get());
      return S_OK;
    }
    case kSetTimeout:
    case kSetInterval: {
      com_ptr<IDispatch> function;
      if (FAILED(args.Object(0, function.put(), false)) || FAILED(args.Int(1, &number))) return DISP_E_TYPEMISMATCH;
      // A negative delay becomes 0, so setTimeout(f, -5) behaves as setTimeout(f, 0). Only
      // setInterval asks the runtime for a repeating timer.
      const UINT_PTR timer = runtime.StartTimer(function.get(), number < 0 ? 0u : static_cast<UINT>(number),
                                                id == kSetInterval);
      // A timer id of 0 means the runtime could not start one, and that is reported as out of
      // memory.
      if (!timer) return E_OUTOFMEMORY;
      SetResultInt(result, static_cast<LONG>(timer));
      return S_OK;
    }
    case kClearTimer:
      if (FAILED(args.Int(0, &number))) return DISP_E_TYPEMISMATCH;
      // The id went to the script as a LONG. Casting through ULONG restores the same bits for an
      // id that came back negative.
      runtime.StopTimer(static_cast<UINT_PTR>(static_cast<ULONG>(number)));
      return S_OK;
    case kExit:
      if (args.count() > 0 && FAILED(args.Int(0, &number))) return DISP_E_TYPEMISMATCH;
      // With no argument number keeps its initial 0, so exit() ends with 0.
      runtime.End(number);
      return S_OK;
    case kScripted:
      SetResultBool(result, runtime.scripted());
      return S_OK;
    case kStrict:
      SetResultBool(result, runtime.strict());
      return S_OK;
    case kBasePath:
      SetResultText(result, runtime.basePath());
      return S_OK;
    case kSkinPath:
      SetResultText(result, runtime.packagePath());
      return S_OK;
    case kFindWindow:
    case kCloseWindow: {
      if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
      const std::vector<HWND> windows = WindowsTitled(text);
      if (id == kCloseWindow) {
        // PostMessageW does not wait, so true only means matching windows were found, not that
        // they have closed.
        for (HWND window : windows) PostMessageW(window, WM_CLOSE, 0, 0);
      }
      SetResultBool(result, !windows.empty());
      return S_OK;
    }
    case kDebugCrash: {
      // The demo's crash switch: with QORVIN_DEMO_CRASH=1 in the environment the process ends in
      // an access violation, as a real fault would, so that the launcher's crash handler runs.
      // Otherwise (always, outside that one demo run) it answers false and does nothing.
      wchar_t value[4] = {};
      // The call returns 1 only for a one-character value, so "10" (length 2) or an unset variable
      // (0) leaves the process running. Stdout is flushed first so earlier prints are not lost in
      // the crash.
      if (GetEnvironmentVariableW(L"QORVIN_DEMO_CRASH", value, 4) == 1 && value[0] == L'1') {
        FlushStdOut();
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      }
      SetResultBool(result, false);
      return S_OK;
    }
    case kDownload:
    case kRemoveDownload:
    case kUnzip:
    case kDeploySetting:
    case kExpand:
    case kFileExists:
    case kRegisterServer:
    case kStartMenuShortcut:
      return InstallerMember(id, args, result);
    // installDeploySettings takes no argument, so it bypasses InstallerMember, which requires a
    // text as argument 0.
    case kInstallDeploySettings:
      SetResultText(result, tree_.InstallDeploySettings());
      return S_OK;
    default:
      break;
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT HostObject::InstallerMember(DISPID id, const ScriptArgs& args, VARIANT* result) {
  std::wstring text, second;
  // Every member routed here takes a text as its first argument: url, file, zip, path, name or
  // text.
  if (FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
  switch (id) {
    case kDownload: {
      std::wstring sha256;
      com_ptr<IDispatch> function, progress;
      // The download arguments are url, file, sha256, the completion function and the optional
      // progress. The progress is read with the flag that lets it be null, unlike the completion
      // function.
      if (FAILED(args.Text(1, &second)) || FAILED(args.Text(2, &sha256)) ||
          FAILED(args.Object(3, function.put(), false)) || FAILED(args.Object(4, progress.put(), true))) {
        return DISP_E_TYPEMISMATCH;
      }
      const std::wstring refused = downloads_.Start(text, second, sha256, function.get(), progress.get());
      // A refusal is written to stderr and answers false. In that case no completion function is
      // called.
      if (!refused.empty()) WriteStdErr(L"Velum: no download of " + text + L": " + refused);
      SetResultBool(result, refused.empty());
      return S_OK;
    }
    case kRemoveDownload:
      SetResultBool(result, downloads_.Remove(text));
      return S_OK;
    case kUnzip:
      if (FAILED(args.Text(1, &second))) return DISP_E_TYPEMISMATCH;
      SetResultText(result, tree_.Unpack(text, second));
      return S_OK;
    case kRegisterServer: {
      const std::wstring outcome = tree_.RegisterServer(text);
      // The reason is both logged and returned, so a script can test for "" and still show why.
      if (!outcome.empty()) WriteStdErr(L"Velum: no registration of " + text + L": " + outcome);
      SetResultText(result, outcome);
      return S_OK;
    }
    case kStartMenuShortcut:
      if (FAILED(args.Text(1, &second))) return DISP_E_TYPEMISMATCH;
      SetResultText(result, tree_.StartMenuShortcut(text, second));
      return S_OK;
    case kDeploySetting:
      // Names DeploySettingByName does not serve give the script null, not an empty string.
      if (DeploySettingByName(text, &second)) {
        SetResultText(result, second);
      } else {
        SetResultObject(result, nullptr);
      }
      return S_OK;
    case kExpand:
      SetResultText(result, ExpandEnvironment(text));
      return S_OK;
    case kFileExists: {
      const DWORD attributes = GetFileAttributesW(text.c_str());
      // Folders and paths whose attributes cannot be read both answer false.
      SetResultBool(result, attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY));
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT HostObject::CallComponent(const ScriptArgs& args, VARIANT* result) {
  com_ptr<IDispatch> component;
  std::wstring method;
  if (FAILED(args.Object(0, component.put(), true)) || FAILED(args.Text(1, &method))) return DISP_E_TYPEMISMATCH;
  if (!component) {
    lastHr_ = E_POINTER;
    return S_OK;
  }
  // The parameters the script left out are left out here too.
  const UINT count = args.count() > 4 ? 2 : (args.count() > 2 ? args.count() - 2 : 0);
  VARIANT params[2];
  // Plain copies of the argument VARIANTs, never cleared here, so they only live as long as args.
  for (UINT i = 0; i < count; ++i) params[i] = args.at(2 + i);  // borrowed for the call
  unique_variant value;
  HRESULT methodResult = S_OK;
  (void)qorvin::velum::CallComponent(component.get(), method, params, count, value.put(), &methodResult);
  lastHr_ = methodResult;
  // Ownership of the returned value moves into result, so nothing is freed twice.
  value.move_to(result);
  return S_OK;
}

HRESULT HostObject::AddControl(DISPID id, const ScriptArgs& args, VARIANT* result) {
  // Label, button, text area and edit box take their text first; the others start with the box.
  const bool hasText = id == kAddLabel || id == kAddButton || id == kAddText || id == kAddEdit;
  std::wstring text;
  if (hasText && FAILED(args.Text(0, &text))) return DISP_E_TYPEMISMATCH;
  LONG box[4];
  if (FAILED(ReadBox(args, hasText ? 1 : 0, box))) return DISP_E_TYPEMISMATCH;
  com_ptr<IDispatch> handler;
  const UINT handlerArg = hasText ? 5 : 4;
  // The handler some controls take last, and the member it sets.
  const wchar_t* handlerName = id == kAddButton || id == kAddPicture ? L"onclick"
                               : id == kAddList || id == kAddTabs    ? L"onselect"
                               : id == kAddEdit                      ? L"onchange"
                                                                     : nullptr;
  // The handler is read only for kinds that have one, and it may be null. The other kinds never
  // look at that argument.
  if (handlerName && FAILED(args.Object(handlerArg, handler.put(), true))) {
    return DISP_E_TYPEMISMATCH;
  }
  // Any id not tested here falls through to a log control, which leaves kAddLog as its only
  // expected caller.
  const ControlKind kind = id == kAddLabel      ? ControlKind::kLabel
                           : id == kAddButton   ? ControlKind::kButton
                           : id == kAddList     ? ControlKind::kList
                           : id == kAddProgress ? ControlKind::kProgress
                           : id == kAddTabs     ? ControlKind::kTabs
                           : id == kAddTiles    ? ControlKind::kTiles
                           : id == kAddImage    ? ControlKind::kImage
                           : id == kAddPicture  ? ControlKind::kPicture
                           : id == kAddText     ? ControlKind::kText
                           : id == kAddEdit     ? ControlKind::kEdit
                                                : ControlKind::kLog;
  // A control the window could not create fails the call with E_FAIL before any handler is set.
  com_ptr<ControlObject> control = runtime_->window().AddControl(kind, text, box[0], box[1], box[2], box[3]);
  if (!control) return E_FAIL;
  if (handler) {
    // Same effect as assigning control.onclick / control.onselect.
    VARIANT value;
    V_VT(&value) = VT_DISPATCH;
    V_DISPATCH(&value) = handler.get();
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &put, 1, 1};
    // GetIDsOfNames takes writable names, so the constant is copied. 16 characters hold the
    // longest handler name ("onselect", "onchange") with its terminator.
    wchar_t name[16];
    wcscpy(name, handlerName);
    LPOLESTR names[] = {name};
    DISPID member = DISPID_UNKNOWN;
    // A failed lookup or put is ignored: the control is still returned, just without its handler.
    if (SUCCEEDED(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member))) {
      control->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
  }
  SetResultObject(result, control.get());
  return S_OK;
}

}  // namespace qorvin::velum
