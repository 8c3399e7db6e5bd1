// SystemHost: what the uninstaller's stages reach on the real machine. Message boxes have no
// owner; the second stage is started with ShellExecuteEx, "runas" only for a machine-wide
// install; the game box is found by the title of its hidden window; the statistic is fetched
// into the browser cache and its answer ignored. The URL moniker library is loaded from the
// system folder only when the statistic is sent, never imported: an imported library is looked
// for beside the program first, and the program may run elevated.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "app_data.h"
#include "module_version.h"
#include "stat_url.h"
#include "uninstaller.h"
#include "unique_handle.h"
#include "window_finder.h"

namespace qorvin::uninstall {
namespace {

// The game box answers 2024 by running UNINIT and ending its process. A box that hangs must not
// hang the uninstaller too, and one that ends quickly need not be waited for any longer.
constexpr UINT kSendTimeoutMs = 30000;
constexpr DWORD kExitWaitMs = 5000;
constexpr DWORD kPauseWithoutProcessMs = 1000;

}  // namespace

#ifdef QORVIN_TEST_SWITCHES
namespace {

// The answer QORVIN_UNINSTALL_ANSWERS gives to the question `key` (see uninstaller.h).
int ScriptedAnswer(const std::wstring& answers, const std::wstring& key) {
  const std::wstring list = L"," + answers + L",";
  if (list.find(L"," + key + L"=ok,") != std::wstring::npos) return IDOK;
  return IDCANCEL;
}

void PrintLine(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &line[0], n, nullptr, nullptr);
  line += "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace
#endif

int SystemHost::Ask(const std::wstring& text, const wchar_t* caption, UINT type) {
#ifndef QORVIN_TEST_SWITCHES
  return MessageBoxW(nullptr, text.c_str(), caption, type);
#else
  // Test and demo builds answer without a dialog when QORVIN_UNINSTALL_ANSWERS is set.
  wchar_t answers[128] = {};
  const DWORD n = GetEnvironmentVariableW(L"QORVIN_UNINSTALL_ANSWERS", answers, 128);
  if (n == 0 || n >= 128) return MessageBoxW(nullptr, text.c_str(), caption, type);
  int answer = IDOK;
  if (text == kConfirmText) answer = ScriptedAnswer(answers, L"confirm");
  if (text == kKeepGamesText) answer = ScriptedAnswer(answers, L"keep");
  PrintLine(L"UninstallQorvinia: " + text + (answer == IDOK ? L" -> OK" : L" -> Cancel"));
  return answer;
#endif
}

std::wstring SystemHost::ProgramPath() {
  return ModulePathOf(reinterpret_cast<const void*>(&kSendTimeoutMs));
}

std::wstring SystemHost::TempFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);
  if (n == 0 || n > MAX_PATH) return std::wstring();
  std::wstring folder(path, n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::wstring SystemHost::AppDataFolder() { return GetAppDataFolder(); }

bool SystemHost::StartSecondStage(const std::wstring& file, const std::wstring& parameters,
                                  const std::wstring& folder, bool elevated) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = elevated ? L"runas" : L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

void SystemHost::DeleteAtRestart(const std::wstring& path) {
  MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void SystemHost::CloseGameBox() {
  HWND box = FindWindowByTitle(kGameBoxWindowTitle);
  if (!box) return;
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  unique_handle process(pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(box, kCloseGameBoxMessage, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result);
  if (process) {
    WaitForSingleObject(process.get(), kExitWaitMs);
  } else {
    Sleep(kPauseWithoutProcessMs);
  }
}

std::wstring SystemHost::ProductVersion(const std::wstring& file) {
  std::wstring version;
  if (!GetModuleProductVersion(file, &version)) version = L"0.0.0.0";
  return version;
}

std::wstring SystemHost::StatisticUrl(const std::wstring& version) {
  // The uninstaller sends no peer id: "u1" is fixed, and there is no detail fragment.
  return StatServiceBase() + L"/gen_pgv_stat.fcg?u=102&u1=0000000000000000&u2=" + version +
         L"&rd=" + std::to_wstring(static_cast<int>(GetTickCount()));  // "%d" of the tick count
}

void SystemHost::SendStatistic(const std::wstring& url) {
  unique_hmodule urlmon(LoadLibraryExW(L"urlmon.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!urlmon) return;
  using DownloadToCacheFile = HRESULT(WINAPI*)(void*, LPCWSTR, LPWSTR, DWORD, DWORD, void*);
  const auto download = reinterpret_cast<DownloadToCacheFile>(
      reinterpret_cast<void*>(GetProcAddress(urlmon.get(), "URLDownloadToCacheFileW")));
  if (!download) return;
  wchar_t cached[MAX_PATH] = {};
  download(nullptr, url.c_str(), cached, MAX_PATH, 0, nullptr);
}

}  // namespace qorvin::uninstall
