// The stand-in hall installer: what the maker publishes as a hall's installer. It carries the
// hall program in its resources (RCDATA 1), the file name to install it as (RCDATA 2) and how
// it behaves (RCDATA 3: "ok", or for tests "fail" and "hang"). It installs only when run the
// way the game box runs hall installers, silently with "/S /Src=Qorvinia", and lays the program
// into its working folder (the box's program folder).
// Exit codes: 0 installed; 1 failed on purpose ("fail"); 2 not a silent run from the box;
// 3 the program could not be written; 4 the installer carries no program.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "unique_handle.h"

namespace {

std::string Resource(int id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return std::string();
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(nullptr, found);
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

bool SilentFromTheBox() {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  bool silent = false, source = false;
  for (int i = 1; argv && i < n; ++i) {
    if (_wcsicmp(argv[i], L"/S") == 0) silent = true;
    if (_wcsicmp(argv[i], L"/Src=Qorvinia") == 0) source = true;
  }
  if (argv) LocalFree(argv);
  return silent && source;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (!SilentFromTheBox()) return 2;
  const std::string mode = Trim(Resource(3));
  if (mode == "fail") return 1;
  if (mode == "hang") {
    Sleep(INFINITE);
    return 1;
  }
  const std::string program = Resource(1);
  const std::string name = Trim(Resource(2));
  // A plain file name: the installer writes nowhere but its working folder.
  if (program.empty() || name.empty() || name.find_first_of("\\/:") != std::string::npos || name[0] == '.') return 4;
  wchar_t folder[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return 3;
  const std::wstring target = std::wstring(folder) + L"\\" + std::wstring(name.begin(), name.end());
  const std::wstring partial = target + L".part";
  bool ok = false;
  {
    const qorvin::unique_file file(
        CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 3;
    DWORD written = 0;
    ok = WriteFile(file.get(), program.data(), static_cast<DWORD>(program.size()), &written, nullptr) &&
         written == program.size();
  }  // closed before it is renamed
  if (!ok || !MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(partial.c_str());
    return 3;
  }
  return 0;
}
