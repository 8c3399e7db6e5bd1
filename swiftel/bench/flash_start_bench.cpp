// Benchmark of the flash game window's start as a player meets it: from starting
// QorvinPlay.exe to the first frame of the flash view playing a game's movie, with the flash
// hall created and INIT answered on the way; next to the same launcher and engine with a skin
// that loads no component and plays nothing, measured in the same run. The program lays out an
// install tree in the temporary folder from the build's own files, registers the flash hall
// there and times the marks the skins print as they arrive on a pipe.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "http_test_server.h"

namespace {

constexpr int kRuns = 5;
constexpr DWORD kRunTimeoutMs = 60000;

std::wstring BinFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

double Now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

bool WriteText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

// When each mark of one run arrived, counted from the process's creation.
struct RunTimes {
  double initAnswered = -1;  // "bench: first frame"
  double uninitAnswered = -1;  // "bench: UNINIT answered"
  double ended = -1;  // the process ended
};

struct Reader {
  HANDLE pipe = nullptr;
  double started = 0;
  RunTimes* times = nullptr;
  std::string output;
};

DWORD WINAPI ReadMarks(void* parameter) {
  auto* reader = static_cast<Reader*>(parameter);
  char chunk[4096];
  std::string line;
  DWORD read = 0;
  while (ReadFile(reader->pipe, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
    const double at = Now() - reader->started;
    reader->output.append(chunk, read);
    for (DWORD i = 0; i < read; ++i) {
      if (chunk[i] != '\n') {
        line += chunk[i];
        continue;
      }
      if (line.rfind("bench: first frame", 0) == 0) reader->times->initAnswered = at;
      if (line.rfind("bench: UNINIT answered 0", 0) == 0) reader->times->uninitAnswered = at;
      line.clear();
    }
  }
  return 0;
}

// Starts the launcher once and times its marks. False when it failed or a mark is missing.
bool RunOnce(const std::wstring& launcher, const std::wstring& arguments, RunTimes* times) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = L"\"" + launcher + L"\" " + arguments;
  Reader reader;
  reader.pipe = readEnd;
  reader.times = times;
  reader.started = Now();
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return false;
  }
  CloseHandle(writeEnd);
  HANDLE thread = CreateThread(nullptr, 0, &ReadMarks, &reader, 0, nullptr);
  const bool ended = WaitForSingleObject(process.hProcess, kRunTimeoutMs) == WAIT_OBJECT_0;
  times->ended = Now() - reader.started;
  if (!ended) TerminateProcess(process.hProcess, 1);
  if (thread) {
    WaitForSingleObject(thread, kRunTimeoutMs);
    CloseHandle(thread);
  }
  CloseHandle(readEnd);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const bool ok = ended && times->initAnswered > 0 && times->uninitAnswered >= times->initAnswered;
  if (!ok) std::fprintf(stderr, "a run of %ls did not show its marks:\n%s\n", launcher.c_str(), reader.output.c_str());
  return ok;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs the launcher with `skin` installed: one warm-up run, then kRuns timed ones. Returns the
// medians of start-to-INIT and UNINIT-to-end in milliseconds (negative on failure).
bool Measure(const std::wstring& root, const std::wstring& skin, double* startMs, double* endMs) {
  if (!CopyFileW(skin.c_str(), (root + L"\\Skin\\FlashGame.fsp").c_str(), FALSE)) return false;
  const std::wstring launcher = root + L"\\Program\\QorvinPlay.exe";
  const std::wstring arguments = L"-gameid 1 -movie \"" + root + L"\\movie.swf\"";
  std::vector<double> starts, ends;
  RunTimes warmUp;
  if (!RunOnce(launcher, arguments, &warmUp)) return false;
  for (int i = 0; i < kRuns; ++i) {
    RunTimes times;
    if (!RunOnce(launcher, arguments, &times)) return false;
    starts.push_back(1000 * times.initAnswered);
    ends.push_back(1000 * (times.ended - times.uninitAnswered));
  }
  *startMs = Median(starts);
  *endMs = Median(ends);
  return true;
}

using RegisterFunction = HRESULT(STDAPICALLTYPE*)();

HRESULT CallServerExport(const std::wstring& dll, const char* name) {
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  auto function = reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  const HRESULT hr = function ? function() : E_NOINTERFACE;
  FreeLibrary(module);
  return hr;
}

}  // namespace

int main() {
  qorvin::testing::HttpTestServer server;
  server.KeepRequests(false);
  if (!server.ok()) return 1;

  const std::wstring bin = BinFolder();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root = std::wstring(temp) + L"qorvin-flash-start-bench-" + std::to_wstring(GetCurrentProcessId());
  RemoveTree(root);
  for (const wchar_t* folder : {L"", L"\\Program", L"\\Skin"}) CreateDirectoryW((root + folder).c_str(), nullptr);
  for (const wchar_t* file : {L"QorvinPlay.exe", L"Velum.dll", L"Swiftel.dll", L"zkdata.dll", L"tabrix.dll", L"Pipero.dll",
                              L"Fetchor.dll", L"download_interface.dll", L"dl_peer_id.dll", L"ExceptionHandler.dll"}) {
    const std::wstring from = bin + file;
    if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (!CopyFileW(from.c_str(), (root + L"\\Program\\" + file).c_str(), FALSE)) {
      std::fprintf(stderr, "cannot copy %ls\n", file);
      RemoveTree(root);
      return 1;
    }
  }
  // Every service of the install points at the local server (the window asks it nothing here).
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string deploy = "[Servers]\r\n";
  for (const char* key : {"DownloadServer", "StatServer", "StaticServer", "PictureServer"}) {
    deploy += std::string(key) + "=" + host + "\r\n";
  }
  const std::wstring hall = root + L"\\Program\\Swiftel.dll";
  int rc = 1;
  if (WriteText(root + L"\\Program\\Deploy.ini", deploy) &&
      WriteText(root + L"\\movie.swf", "QFLASH 1\r\ntitle=Bench\r\nspeed=200\r\n") &&
      SUCCEEDED(CallServerExport(hall, "DllRegisterServer"))) {
    double start = -1, end = -1, emptyStart = -1, emptyEnd = -1;
    const bool measured = Measure(root, bin + L"bench_flash_empty_skin.fsp", &emptyStart, &emptyEnd) &&
                          Measure(root, bin + L"bench_flash_play_skin.fsp", &start, &end);
    if (measured) {
      rc = qorvin::bench::Report("QorvinPlay.exe start to the flash view's first frame (empty skin as reference)", start,
                                 emptyStart, "ms")
               ? 0
               : 1;
    }
    (void)CallServerExport(hall, "DllUnregisterServer");
  } else {
    std::fprintf(stderr, "cannot lay out or register the install tree\n");
  }
  RemoveTree(root);
  return rc;
}
