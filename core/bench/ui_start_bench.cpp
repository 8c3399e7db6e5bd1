// Benchmark of the game box's start as a person meets it: from starting Qorvin.exe with the
// demo's main skin to its first page painted on the screen (the engine's "Velum: first page
// painted" mark), with a library of 1,000 games next to the same start with an empty library,
// runs of the two alternating in one process so that both see the same machine. The goal is
// the 1,000-game start within 1.5 times the empty one. The program lays out an install tree in
// the temporary folder from the build's own files, registers the components the skin creates,
// points every service host at a local HTTP server, writes the library file through the
// library's own code, and closes each window as a person would once its first page is painted.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_data.h"
#include "bench.h"
#include "game_manager.h"
#include "http_test_server.h"
#include "launcher_bench.h"
#include "script_data_loader.h"
#include "zkdata_library.h"

using namespace qorvin::bench::launcher;

namespace {

constexpr int kGames = 1000;
constexpr DWORD kCloseTimeoutMs = 300000;
constexpr int kUiRuns = 7;  // timed pairs after one warm-up pair; the figures are their medians
constexpr char kPaintMark[] = "Velum: first page painted";

struct Marks {
  HANDLE pipe = nullptr;
  double started = 0;
  HANDLE painted = nullptr;  // set when the mark arrives
  double paintedAt = -1;
  std::string output;
};

DWORD WINAPI ReadUntilPainted(void* parameter) {
  auto* marks = static_cast<Marks*>(parameter);
  char chunk[4096];
  DWORD read = 0;
  std::string line;
  while (ReadFile(marks->pipe, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
    const double at = Now() - marks->started;
    marks->output.append(chunk, read);
    for (DWORD i = 0; i < read; ++i) {
      if (chunk[i] != '\n') {
        line += chunk[i];
        continue;
      }
      if (marks->paintedAt < 0 && line.rfind(kPaintMark, 0) == 0) {
        marks->paintedAt = at;
        SetEvent(marks->painted);
      }
      line.clear();
    }
  }
  return 0;
}

struct WindowSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK FindSkinWindow(HWND hwnd, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  if (owner == search->process && wcscmp(name, L"VelumSkinWindow") == 0) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// Starts Qorvin.exe, waits for its first painted page, then closes its window as a person would
// (the skin's UNINIT runs) and waits for the end. Gives the start-to-paint time in ms, or -1,
// and the time from the close to the process's end in *closeMs.
double StartToFirstPaint(const std::wstring& launcher, double* closeMs) {
  HANDLE readEnd = nullptr;
  PROCESS_INFORMATION process = {};
  Marks marks;
  marks.painted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!marks.painted) return -1;
  marks.started = Now();
  if (!StartWithOutputPipe(launcher, L"", &readEnd, &process)) {
    CloseHandle(marks.painted);
    return -1;
  }
  marks.pipe = readEnd;
  HANDLE thread = CreateThread(nullptr, 0, &ReadUntilPainted, &marks, 0, nullptr);
  HANDLE waits[2] = {marks.painted, process.hProcess};
  const DWORD first = WaitForMultipleObjects(2, waits, FALSE, kRunTimeoutMs);
  bool closed = false;
  double closedAt = 0;
  if (first == WAIT_OBJECT_0) {
    WindowSearch search = {process.dwProcessId, nullptr};
    for (int i = 0; i < 100 && !search.found; ++i) {
      EnumWindows(&FindSkinWindow, reinterpret_cast<LPARAM>(&search));
      if (!search.found) Sleep(50);
    }
    closedAt = Now();
    if (search.found) closed = PostMessageW(search.found, WM_CLOSE, 0, 0) != FALSE;
  }
  const bool ended = WaitForSingleObject(process.hProcess, kCloseTimeoutMs) == WAIT_OBJECT_0;
  *closeMs = 1000 * (Now() - closedAt);
  if (!ended) TerminateProcess(process.hProcess, 1);
  if (thread) {
    WaitForSingleObject(thread, kRunTimeoutMs);
    CloseHandle(thread);
  }
  CloseHandle(readEnd);
  CloseHandle(marks.painted);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (marks.paintedAt < 0 || !closed || !ended) {
    std::fprintf(stderr, "a run of Qorvin.exe did not paint its first page and end when closed:\n%s\n",
                 marks.output.c_str());
    return -1;
  }
  return 1000 * marks.paintedAt;
}

// The library needs an owner to raise its events to; the file is all this program wants.
class NoEvents : public qorvin::GameLibraryServices::Events {
 public:
  void Raise(const wchar_t*, const VARIANT*, const VARIANT*) noexcept override {}
};

// Writes a library of kGames games through the library's own code into `scratch` and gives the
// bytes of its "games.xml"; empty on failure.
std::string MakeLibraryFile(const std::wstring& bin, const std::wstring& scratch, const std::string& host) {
  qorvin::ZkDataLibrary zk(bin + L"zkdata.dll");
  qorvin::ScriptDataLoader loader(bin);
  if (!zk.Request() || !loader.NewObject()) {
    std::fprintf(stderr, "zkdata.dll or tabrix.dll missing beside the benchmark\n");
    return {};
  }
  NoEvents events;
  qorvin::GameLibraryServices services;
  services.events = &events;
  services.error_box = [](const wchar_t*, const wchar_t*) {};
  {
    qorvin::CGameManager library(zk.module(), &loader);
    library.Init(scratch, services);
    for (int i = kGames; i > 0; --i) {
      const std::wstring id = std::to_wstring(100000 + i);
      qorvin::ZkDataRef info = zk.Create();
      (void)info.Item("name").SetText((L"Game number " + std::to_wstring(i)).c_str());
      (void)info.Item("pic_icon_48").SetText(
          (L"http://" + std::wstring(host.begin(), host.end()) + L"/icons/" + id + L".png").c_str());
      (void)info.Item("startArgv").SetText((L"-gameid " + id + L" -starttype lnk").c_str());
      if (!library.AddGame(i % 2 ? 1000001 : 1000002, id, info.get(), nullptr)) {
        std::fprintf(stderr, "the library refused game %ls\n", id.c_str());
        return {};
      }
    }
    if (const DWORD error = library.Save(); error != 0) {
      std::fprintf(stderr, "the library cannot be saved (error %lu)\n", static_cast<unsigned long>(error));
      return {};
    }
  }
  std::string bytes;
  const std::wstring file = scratch + L"\\Config\\games.xml";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot read %ls (error %lu)\n", file.c_str(), GetLastError());
    return {};
  }
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 28)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size()) bytes.clear();
  }
  CloseHandle(h);
  return bytes;
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  qorvin::testing::HttpTestServer server;
  server.KeepRequests(false);
  if (!server.ok()) return 1;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  const std::wstring bin = BinFolder();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root = std::wstring(temp) + L"qorvin-ui-start-bench-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring scratch = root + L"-library";
  RemoveTree(root);
  RemoveTree(scratch);
  for (const wchar_t* folder : {L"", L"\\Program", L"\\Skin", L"\\Config", L"\\Config\\Hall"}) {
    CreateDirectoryW((root + folder).c_str(), nullptr);
  }
  const std::string library = MakeLibraryFile(bin, scratch, host);
  RemoveTree(scratch);
  if (library.empty()) {
    std::fprintf(stderr, "cannot write the library of %d games\n", kGames);
    RemoveTree(root);
    return 1;
  }
  const std::wstring skin = bin + L"..\\skins\\Lumora.fsp";
  if (!CopyProgramFiles(bin, root, {L"Qorvin.exe", L"Velum.dll", L"Lumora.dll", L"Deskara.dll", L"zkdata.dll",
                                    L"tabrix.dll", L"Pipero.dll", L"Fetchor.dll", L"download_interface.dll",
                                    L"dl_peer_id.dll", L"ExceptionHandler.dll", L"DataID.dat"}) ||
      !CopyFileW(skin.c_str(), (root + L"\\Skin\\Lumora.fsp").c_str(), FALSE) ||
      !WriteText(root + L"\\Program\\Deploy.ini",
                 DeployServers(host, {"DownloadServer", "StatServer", "StaticServer", "PictureServer", "UpdateServer",
                                      "AdServer", "DynamicServer", "EmulatorServer", "ComakerFlashServer",
                                      "MiniGameServer"}))) {
    std::fprintf(stderr, "cannot lay out the install tree (is the main skin built?)\n");
    RemoveTree(root);
    return 1;
  }
  const std::vector<std::wstring> servers = {root + L"\\Program\\Lumora.dll", root + L"\\Program\\Deskara.dll"};
  for (const auto& dll : servers) {
    if (FAILED(CallServerExport(dll, "DllRegisterServer"))) {
      std::fprintf(stderr, "cannot register %ls\n", dll.c_str());
      RemoveTree(root);
      return 1;
    }
  }

  // The user's library file, put aside while the benchmark owns it.
  const std::wstring config = qorvin::GetAppDataFolder() + L"\\Qorvinia\\GameManager\\Config";
  const std::wstring games = config + L"\\games.xml", saved = config + L"\\games.xml.bench-saved";
  const bool hadLibrary = MoveFileExW(games.c_str(), saved.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  CreateDirectoryW((qorvin::GetAppDataFolder() + L"\\Qorvinia").c_str(), nullptr);
  CreateDirectoryW((qorvin::GetAppDataFolder() + L"\\Qorvinia\\GameManager").c_str(), nullptr);
  CreateDirectoryW(config.c_str(), nullptr);

  const std::wstring launcher = root + L"\\Program\\Qorvin.exe";
  std::vector<double> empty, full, emptyClose, fullClose;
  bool ok = true;
  // One warm-up run of each, then alternating timed runs.
  for (int run = -1; run < kUiRuns && ok; ++run) {
    DeleteFileW(games.c_str());
    double ec = -1, fc = -1;
    const double e = StartToFirstPaint(launcher, &ec);
    ok = ok && e > 0 && WriteText(games, library);
    const double f = ok ? StartToFirstPaint(launcher, &fc) : -1;
    ok = ok && f > 0;
    if (run >= 0) std::printf("run %d: empty library %.0f ms, 1,000 games %.0f ms\n", run + 1, e, f);
    if (ok && run >= 0) {
      empty.push_back(e);
      full.push_back(f);
      emptyClose.push_back(ec);
      fullClose.push_back(fc);
    }
  }
  DeleteFileW(games.c_str());
  if (hadLibrary) MoveFileExW(saved.c_str(), games.c_str(), MOVEFILE_REPLACE_EXISTING);
  for (const auto& dll : servers) (void)CallServerExport(dll, "DllUnregisterServer");
  RemoveTree(root);
  if (!ok) return 1;

  const double fullMs = Median(full), emptyMs = Median(empty);
  std::printf("library file: %d games, %zu bytes\n", kGames, library.size());
  if (!qorvin::bench::Report("Qorvin.exe start to the first painted page, 1,000 games (empty library as reference)",
                             fullMs, emptyMs, "ms")) {
    return 1;
  }
  std::printf("goal: the 1,000-game start within 1.5x of the empty one: %s\n",
              fullMs <= 1.5 * emptyMs ? "met" : "NOT met");
  return qorvin::bench::Report("closing the window to the end of Qorvin.exe, 1,000 games (empty library as reference)",
                               Median(fullClose), Median(emptyClose), "ms")
             ? 0
             : 1;
}
