// Test program standing in for a running game box: it opens the core's hidden message window
// (titled as the core's), keeps the file named on its command line open without sharing it for
// deletion, and ends its process when message 2024 arrives, as the core does after UNINIT.
// Its version resource lets a copy of it stand in for the core's DLL in a scratch install.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  HANDLE held = CreateFileW(commandLine, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == 2024) ExitProcess(0);
    return DefWindowProcW(window, message, wParam, lParam);
  };
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"FakeGameBoxWindow";
  RegisterClassW(&windowClass);
  if (!CreateWindowExW(0, windowClass.lpszClassName, L"{F2FBFC08-DE8B-4458-A23F-C56D36B770D7}", 0,
                       0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr)) {
    return 4;
  }
  MSG message;
  // Ends on its own after a minute, so that no test leaves it behind.
  SetTimer(nullptr, 0, 60000, nullptr);
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    DispatchMessageW(&message);
  }
  CloseHandle(held);
  return 5;
}
