// The stand-in publisher's emulator: started in its own folder with a ROM path (".\roms\x.nes")
// or a ROM name and "-window" ("x -window", for "roms\x.zip"), it opens the ROM and shows a
// window titled "Qorvin emulator - <ROM file name>". A ROM that cannot be opened ends it with 2.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "unique_handle.h"

namespace {

LRESULT CALLBACK EmulatorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 1;
  std::wstring rom = argv[1];
  bool windowed = false;
  for (int i = 2; i < argc; ++i) {
    if (_wcsicmp(argv[i], L"-window") == 0) windowed = true;
  }
  LocalFree(argv);
  if (windowed && rom.find(L'\\') == std::wstring::npos) rom = L"roms\\" + rom + L".zip";
  if (!qorvin::unique_file(CreateFileW(rom.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))) {
    return 2;
  }
  const size_t slash = rom.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? rom : rom.substr(slash + 1);

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = EmulatorWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"QorvinEmulator";
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!RegisterClassW(&windowClass)) return 1;
  const std::wstring title = L"Qorvin emulator - " + name;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 320, 240, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, show);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
