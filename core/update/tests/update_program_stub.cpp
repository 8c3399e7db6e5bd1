// Stands in for LumoraUpdate.exe in the module update's tests: appends its command line (after
// the program name) to "calls.log" in its own folder and ends.
#include <windows.h>

#include <string>

int wmain(int, wchar_t**) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring log = self;
  log = log.substr(0, log.find_last_of(L'\\') + 1) + L"calls.log";
  std::wstring line = GetCommandLineW();
  // Drop the program name, quoted or not.
  size_t end = line[0] == L'"' ? line.find(L'"', 1) + 1 : line.find(L' ');
  line = end == std::wstring::npos || end >= line.size() ? L"" : line.substr(end + 1);
  std::string bytes;
  for (wchar_t ch : line) bytes += ch < 0x80 ? static_cast<char>(ch) : '?';
  bytes += "\n";
  HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
