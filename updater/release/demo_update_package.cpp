// demo_update_package.exe: the package of the demo release. The update program runs it in the
// folder of its install path; it leaves "update_package.marker" there (its parameters and the
// time) and a copy of itself at its install path, so that the next update check finds the
// package current. Exit code 0 on success, 1 when it could not write.
#include <windows.h>

#include <string>

#include "unique_handle.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 1;
  std::wstring name = self;
  name = name.substr(name.find_last_of(L"\\/") + 1);
  wchar_t folder[MAX_PATH] = {};
  if (GetCurrentDirectoryW(MAX_PATH, folder) == 0) return 1;
  const std::wstring here = std::wstring(folder) + L"\\";

  std::string text = "demo update package ran with:";
  for (int i = 1; i < argc; ++i) {
    text += ' ';
    for (const wchar_t* p = argv[i]; *p; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '?';
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  wsprintfA(stamp, "\r\nat %04u-%02u-%02u %02u:%02u:%02u\r\n", now.wYear, now.wMonth, now.wDay, now.wHour,
            now.wMinute, now.wSecond);
  text += stamp;
  const qorvin::unique_file marker(CreateFileW((here + L"update_package.marker").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              0, nullptr));
  if (!marker) return 1;
  DWORD written = 0;
  const BOOL wrote = WriteFile(marker.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (!wrote) return 1;
  const std::wstring installed = here + name;
  if (lstrcmpiW(installed.c_str(), self) != 0 && !CopyFileW(self, installed.c_str(), FALSE)) return 1;
  return 0;
}
