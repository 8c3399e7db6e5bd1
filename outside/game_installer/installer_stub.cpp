// GameSetup stub: the program at the front of a stand-in self-extracting game installer. It
// unpacks the archive appended to itself (and to its sibling parts) into its working folder, as
// the maker's installers do when the PC game hall runs them with "/s" in the store's "Games"
// folder. Without "/s" it asks first. Exit code 0 means installed; the SfxResult codes say why not.
// QORVIN_INSTALLER_BLOCK_DELAY_MS (milliseconds, at most 5000) paces the extraction for a demo.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <functional>
#include <string>

#include "sfx_archive.h"

namespace {

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring CurrentFolder() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(n, L'\0');
  folder.resize(GetCurrentDirectoryW(n, &folder[0]));
  return folder;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool silent = false;
  for (int i = 1; argv && i < argc; ++i) {
    if (_wcsicmp(argv[i], L"/s") == 0) silent = true;
  }
  if (argv) LocalFree(argv);
  const std::wstring target = CurrentFolder();
  if (!silent) {
    const std::wstring question = L"Install the game into\n" + target + L" ?";
    if (MessageBoxW(nullptr, question.c_str(), L"Game setup", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
      return qorvin::outside::kSfxUsage;
    }
  }
  // A demo can slow the extraction down to the pace of a real installer, so the hall's progress
  // (measured once a second) has something to show: a pause after every block written.
  wchar_t pace[16] = {};
  const DWORD delayMs = GetEnvironmentVariableW(L"QORVIN_INSTALLER_BLOCK_DELAY_MS", pace, 16) ? wcstoul(pace, nullptr, 10) : 0;
  std::function<void(uint64_t)> progress;
  if (delayMs > 0 && delayMs <= 5000) progress = [delayMs](uint64_t) { Sleep(delayMs); };
  return qorvin::outside::ExtractInstaller(OwnPath(), target, progress);
}
