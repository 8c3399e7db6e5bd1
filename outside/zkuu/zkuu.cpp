// ZKUU.exe: our stand-in of the co-maker's companion program, in one file that is also its
// installer, as the flash game hall downloads and runs it.
//
//   ZKUU.exe /S        silent install: copies itself to "<Program Files>\Brambleworks\ZKUU\ZKUU.exe"
//                      and records that folder in HKLM\SOFTWARE\Brambleworks\ZKUU "InstallDir";
//                      exit code 0 on success, else the Windows error code
//   ZKUU.exe [args]    the companion program: shows its window (titled as the flash hall expects
//                      to find it) until it is closed or ten minutes have passed; a second start
//                      closes nothing and starts another
// Without /S an install is never made: there is no one to ask.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "unique_handle.h"

namespace {

constexpr wchar_t kWindowTitle[] = L"{82FBBC08-DE8B-4458-A23F-C56D36B770D7}";
constexpr UINT kLifetimeMs = 10 * 60 * 1000;

DWORD Install() {
  wchar_t programFiles[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)))
    return ERROR_PATH_NOT_FOUND;
  const std::wstring folder = std::wstring(programFiles) + L"\\Brambleworks\\ZKUU";
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return static_cast<DWORD>(made);
  wchar_t self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ERROR_BAD_PATHNAME;
  const std::wstring target = folder + L"\\ZKUU.exe";
  if (_wcsicmp(self, target.c_str()) != 0 && !CopyFileW(self, target.c_str(), FALSE)) return GetLastError();
  qorvin::unique_hkey key;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks\\ZKUU", 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, key.put(), nullptr);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  result = RegSetValueExW(key.get(), L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                          static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  return static_cast<DWORD>(result);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER || message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int RunCompanion(HINSTANCE instance) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"ZKUUCompanion";
  if (!RegisterClassExW(&windowClass)) return 1;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 320, 120, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  SetTimer(window, 1, kLifetimeMs, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  bool silent = false;
  for (int i = 1; args && i < count; ++i) {
    if (_wcsicmp(args[i], L"/S") == 0) silent = true;
  }
  if (args) LocalFree(args);
  if (silent) return static_cast<int>(Install());
  return RunCompanion(instance);
}
