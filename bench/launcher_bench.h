// Shared pieces of the benchmarks that time a launcher (Qorvin.exe, QorvinPlay.exe) as a user
// meets it: an install tree laid out in the temporary folder from the build's own files, the
// launcher started with its output on a pipe, and the marks its bench skin prints ("bench: ...")
// timed as they arrive, counted from the process's creation. Each benchmark names the mark that
// ends its start and the skin it installs; everything else is the same for every launcher.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace qorvin::bench::launcher {

inline constexpr int kRuns = 5;
inline constexpr DWORD kRunTimeoutMs = 60000;

inline std::wstring BinFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

inline double Now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline void RemoveTree(const std::wstring& folder) {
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

inline bool WriteText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

// Copies the named files of the build's bin folder into root\Program (those the build did not
// make are skipped). False, with a message, when a copy fails.
inline bool CopyProgramFiles(const std::wstring& bin, const std::wstring& root, std::initializer_list<const wchar_t*> files) {
  for (const wchar_t* file : files) {
    const std::wstring from = bin + file;
    if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (!CopyFileW(from.c_str(), (root + L"\\Program\\" + file).c_str(), FALSE)) {
      std::fprintf(stderr, "cannot copy %ls\n", file);
      return false;
    }
  }
  return true;
}

// A "Deploy.ini" text whose [Servers] keys all name `host`.
inline std::string DeployServers(const std::string& host, std::initializer_list<const char*> keys) {
  std::string deploy = "[Servers]\r\n";
  for (const char* key : keys) deploy += std::string(key) + "=" + host + "\r\n";
  return deploy;
}

// Calls DllRegisterServer or DllUnregisterServer of a component.
inline HRESULT CallServerExport(const std::wstring& dll, const char* name) {
  using RegisterFunction = HRESULT(STDAPICALLTYPE*)();
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  auto function = reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  const HRESULT hr = function ? function() : E_NOINTERFACE;
  FreeLibrary(module);
  return hr;
}

// When each mark of one run arrived, counted from the process's creation.
struct RunTimes {
  double started = -1;  // the benchmark's start mark (INIT answered, first frame, ...)
  double uninitAnswered = -1;  // "bench: UNINIT answered"
  double ended = -1;  // the process ended
};

struct Reader {
  HANDLE pipe = nullptr;
  double started = 0;
  const char* startMark = nullptr;
  RunTimes* times = nullptr;
  std::string output;
};

inline DWORD WINAPI ReadMarks(void* parameter) {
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
      if (line.rfind(reader->startMark, 0) == 0) reader->times->started = at;
      if (line.rfind("bench: UNINIT answered 0", 0) == 0) reader->times->uninitAnswered = at;
      line.clear();
    }
  }
  return 0;
}

// Starts the launcher once and times its marks. False when it failed or a mark is missing.
// Starts `launcher` with `arguments`, its standard output and error going into a pipe whose
// read end is *readEnd (the caller closes it and the process's handles). False when it failed.
inline bool StartWithOutputPipe(const std::wstring& launcher, const std::wstring& arguments, HANDLE* readEnd,
                                PROCESS_INFORMATION* process) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(readEnd, &writeEnd, &inherit, 0)) return false;
  SetHandleInformation(*readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  *process = {};
  std::wstring commandLine = L"\"" + launcher + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  const bool started =
      CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, process) != FALSE;
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(*readEnd);
    *readEnd = nullptr;
  }
  return started;
}

inline bool RunOnce(const std::wstring& launcher, const std::wstring& arguments, const char* startMark, RunTimes* times) {
  HANDLE readEnd = nullptr;
  PROCESS_INFORMATION process = {};
  Reader reader;
  reader.startMark = startMark;
  reader.times = times;
  reader.started = Now();
  if (!StartWithOutputPipe(launcher, arguments, &readEnd, &process)) return false;
  reader.pipe = readEnd;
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
  const bool ok = ended && times->started > 0 && times->uninitAnswered >= times->started;
  if (!ok) std::fprintf(stderr, "a run of %ls did not show its marks:\n%s\n", launcher.c_str(), reader.output.c_str());
  return ok;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Installs `skin` as root\Skin\<skinName> and runs root\Program\<program> with `arguments`: one
// warm-up run, then kRuns timed ones. Gives the medians of start-to-`startMark` and
// UNINIT-to-end in milliseconds; false when a run failed.
inline bool Measure(const std::wstring& root, const std::wstring& skin, const wchar_t* skinName, const wchar_t* program,
                    const std::wstring& arguments, const char* startMark, double* startMs, double* endMs) {
  if (!CopyFileW(skin.c_str(), (root + L"\\Skin\\" + skinName).c_str(), FALSE)) return false;
  const std::wstring launcher = root + L"\\Program\\" + program;
  std::vector<double> starts, ends;
  RunTimes warmUp;
  if (!RunOnce(launcher, arguments, startMark, &warmUp)) return false;
  for (int i = 0; i < kRuns; ++i) {
    RunTimes times;
    if (!RunOnce(launcher, arguments, startMark, &times)) return false;
    starts.push_back(1000 * times.started);
    ends.push_back(1000 * (times.ended - times.uninitAnswered));
  }
  *startMs = Median(starts);
  *endMs = Median(ends);
  return true;
}

}  // namespace qorvin::bench::launcher
