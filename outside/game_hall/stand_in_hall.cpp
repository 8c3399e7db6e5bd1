// The stand-in hall program: a small hall of our own that the demo and the tests start through
// the game box core. It opens its peer as its hall id (from "-hallid" on its command line, else
// the last number in its own file name) with the game box as partner, reports its process with
// command 10005, answers the box's operations ("GetGameProcList" reports again, "BringWndToTop"
// raises its window), closes on command 10009 or when its window is closed and then reports the
// end with 10004. Options: "-gameid N" the game it plays, "-gamename S" its name, "-hide 1" a
// hidden start (no window shown, reported as window status 1), "-save" sends 10001 (the game
// was started: add it to the library), "-log FILE" appends one line per thing that happens,
// "-exitms N" ends the process after N ms without any report (a hall that dies), "-signal NAME"
// sets the named event once the first report is sent.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ipc_peer_impl.h"
#include "module_path.h"
#include "zkdata_ref.h"
#include "unique_handle.h"

using namespace qorvin;

namespace {

constexpr LONG kBoxProduct = 1000000;
constexpr UINT kMsgCommand = WM_APP + 1;
constexpr UINT_PTR kTimerDie = 1;

struct Options {
  LONG hallId = 0;
  LONG gameId = 0;
  std::wstring gameName;
  bool hidden = false;
  bool save = false;
  std::wstring log;
  DWORD exitMs = 0;
  std::wstring signal;
};

Options g_options;
ZkDataModule g_zkdata;
CIPCPeerCore g_peer;
DWORD g_mainThread = 0;
HWND g_window = nullptr;

void Log(const std::wstring& line) {
  if (g_options.log.empty()) return;
  const unique_file file(CreateFileW(g_options.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  std::string text;
  for (wchar_t c : line + L"\r\n") text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

LONG LastNumberIn(const std::wstring& text) {
  size_t end = text.find_last_of(L"0123456789");
  if (end == std::wstring::npos) return 0;
  size_t begin = end;
  while (begin > 0 && iswdigit(text[begin - 1])) --begin;
  return static_cast<LONG>(_wtol(text.substr(begin, end - begin + 1).c_str()));
}

void ReadOptions() {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  // The box starts halls with the program as application name and a command line of options
  // only, so every argument is read, the first one too.
  for (int i = 0; argv && i < n; ++i) {
    const std::wstring arg = argv[i];
    const std::wstring value = i + 1 < n ? argv[i + 1] : L"";
    if (_wcsicmp(arg.c_str(), L"-hallid") == 0) g_options.hallId = _wtol(value.c_str()), ++i;
    else if (_wcsicmp(arg.c_str(), L"-gameid") == 0) g_options.gameId = _wtol(value.c_str()), ++i;
    else if (_wcsicmp(arg.c_str(), L"-gamename") == 0) g_options.gameName = value, ++i;
    else if (_wcsicmp(arg.c_str(), L"-hide") == 0) g_options.hidden = value == L"1", ++i;
    else if (_wcsicmp(arg.c_str(), L"-log") == 0) g_options.log = value, ++i;
    else if (_wcsicmp(arg.c_str(), L"-exitms") == 0) g_options.exitMs = static_cast<DWORD>(_wtol(value.c_str())), ++i;
    else if (_wcsicmp(arg.c_str(), L"-signal") == 0) g_options.signal = value, ++i;
    else if (_wcsicmp(arg.c_str(), L"-save") == 0) g_options.save = true;
  }
  if (argv) LocalFree(argv);
  if (g_options.hallId == 0) {
    std::wstring name = ModulePathOf(nullptr);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    g_options.hallId = LastNumberIn(name);
  }
}

ZkDataRef NewMap() { return ZkDataRef::Create(g_zkdata); }

void Send(LONG command, const ZkDataRef& map) { (void)g_peer.Send(command, map, kBoxProduct); }

void ReportProcess() {
  ZkDataRef report = NewMap();
  (void)report.Item("HallID").SetInt(static_cast<int32_t>(g_options.hallId));
  (void)report.Item("GameID").SetInt(static_cast<int32_t>(g_options.gameId));
  (void)report.Item("ProcessID").SetInt(static_cast<uint32_t>(GetCurrentProcessId()));
  (void)report.Item("WndStatus").SetInt(static_cast<int32_t>(g_options.hidden ? 1 : 0));
  Send(10005, report);
}

void CloseAndReport() {
  ZkDataRef ended = NewMap();
  (void)ended.Item("HallID").SetInt(static_cast<int32_t>(g_options.hallId));
  (void)ended.Item("GameID").SetInt(static_cast<int32_t>(g_options.gameId));
  (void)ended.Item("ProcessID").SetInt(static_cast<uint32_t>(GetCurrentProcessId()));
  Send(10004, ended);
  Log(L"closed");
  PostQuitMessage(0);
}

// What the receiver thread hands to the main thread.
struct Received {
  LONG command = 0;
  std::wstring op;
  std::wstring detail;
};

// The peer's event sink (receiver thread): decodes and passes the command on.
class Sink final : public IPiperoEvent {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IPiperoEvent))) {
      *ppv = static_cast<IPiperoEvent*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnEvent(LONG, BSTR name, VARIANT data) override {
    ZkDataRef command;
    LONG id = 0;
    if (CIPCPeerCore::DecodeEvent(&g_zkdata, name, data, &command, &id) != S_OK) return S_OK;
    auto* received = new Received;
    received->command = id;
    if (command.HasKey("_Op")) received->op = command.Item("_Op").GetText();
    for (const char* key : {"GameID", "bSaved", "HallID", "Action"}) {
      if (command.HasKey(key)) {
        const ZkDataRef value = command.Item(key);
        received->detail += L" " + std::wstring(key, key + strlen(key)) + L"=" +
                            (value.Type() == 2 ? std::to_wstring(value.GetInt()) : value.GetText());
      }
    }
    if (!PostThreadMessageW(g_mainThread, kMsgCommand, 0, reinterpret_cast<LPARAM>(received))) delete received;
    return S_OK;
  }
};

void Handle(const Received& received) {
  if (received.command == 10003) {
    Log(L"op " + received.op + received.detail);
    if (received.op == L"GetGameProcList") {
      ReportProcess();
    } else if (received.op == L"BringWndToTop" && g_window && IsWindowVisible(g_window)) {
      SetForegroundWindow(g_window);
    }
  } else if (received.command == 10009) {
    CloseAndReport();
  } else {
    Log(L"command " + std::to_wstring(received.command) + received.detail);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      CloseAndReport();
      return 0;
    case WM_TIMER:
      if (wParam == kTimerDie) {
        Log(L"died");
        ExitProcess(3);  // no report: the box must notice by itself
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  g_mainThread = GetCurrentThreadId();
  ReadOptions();
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring program = ModulePathOf(nullptr);
  const std::wstring folder = program.substr(0, program.find_last_of(L"\\/") + 1);
  if (FAILED(g_zkdata.Load((folder + L"zkdata.dll").c_str()))) {
    Log(L"no zkdata.dll");
    return 2;
  }
  // The message queue exists before the receiver thread may post to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);

  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"QorvinStandInHall";
  RegisterClassW(&wc);
  const std::wstring title = L"Stand-in hall " + std::to_wstring(g_options.hallId) + L" - game " +
                             std::to_wstring(g_options.gameId) + (g_options.gameName.empty() ? L"" : L" " + g_options.gameName);
  g_window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 360,
                             120, nullptr, nullptr, instance, nullptr);
  // Without a desktop (no display) the hall still works through a message-only window.
  if (!g_window)
    g_window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  else if (!g_options.hidden)
    ShowWindow(g_window, SW_SHOWNORMAL);

  static Sink sink;
  const HRESULT opened = g_peer.Open(g_options.hallId, {kBoxProduct}, &sink);
  Log(L"started pid=" + std::to_wstring(GetCurrentProcessId()) + L" hall=" + std::to_wstring(g_options.hallId) +
      L" game=" + std::to_wstring(g_options.gameId) + L" peer=" + (SUCCEEDED(opened) ? L"open" : L"failed") +
      L" line=" + GetCommandLineW());
  ReportProcess();
  if (g_options.save) {
    ZkDataRef started = NewMap();
    (void)started.Item("HallID").SetInt(static_cast<int32_t>(g_options.hallId));
    (void)started.Item("GameID").SetInt(static_cast<int32_t>(g_options.gameId));
    (void)started.Item("name").SetText(g_options.gameName.c_str());
    Send(10001, started);
  }
  if (!g_options.signal.empty()) {
    if (const qorvin::unique_handle event{OpenEventW(EVENT_MODIFY_STATE, FALSE, g_options.signal.c_str())}) {
      SetEvent(event.get());
    }
  }
  if (g_options.exitMs && g_window) SetTimer(g_window, kTimerDie, g_options.exitMs, nullptr);

  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kMsgCommand) {
      Received* received = reinterpret_cast<Received*>(msg.lParam);
      Handle(*received);
      delete received;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g_peer.Close();
  if (g_window) DestroyWindow(g_window);
  return 0;
}
