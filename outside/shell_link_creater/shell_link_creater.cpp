// ShellLinkCreater.exe, our stand-in of the helper program that makes a flash game's desktop
// shortcut:
//   ShellLinkCreater.exe -gameid <id> -sourcefile "<program>" -link "<shortcut.lnk>"
// writes a shortcut at <shortcut.lnk> that starts <program> with "-gameid <id>" in the
// program's folder, and exits with 1 when the shortcut is written, 0 otherwise.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

namespace {

// The value after `option` (case-insensitive), or empty.
std::wstring Option(int argc, wchar_t** argv, const wchar_t* option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (_wcsicmp(argv[i], option) == 0) return argv[i + 1];
  }
  return std::wstring();
}

bool IsDigits(const std::wstring& text) {
  if (text.empty() || text.size() > 20) return false;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

bool WriteShortcut(const std::wstring& gameId, const std::wstring& program, const std::wstring& link) {
  IShellLinkW* shellLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shellLink))))
    return false;
  bool ok = false;
  const std::wstring arguments = L"-gameid " + gameId;
  const std::wstring folder = program.substr(0, program.find_last_of(L"\\/") == std::wstring::npos
                                                    ? 0
                                                    : program.find_last_of(L"\\/"));
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shellLink->SetPath(program.c_str())) && SUCCEEDED(shellLink->SetArguments(arguments.c_str())) &&
      SUCCEEDED(shellLink->SetWorkingDirectory(folder.c_str())) &&
      SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    ok = SUCCEEDED(file->Save(link.c_str(), TRUE));
    file->Release();
  }
  shellLink->Release();
  return ok && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 0;
  const std::wstring gameId = Option(argc, argv, L"-gameid");
  const std::wstring program = Option(argc, argv, L"-sourcefile");
  const std::wstring link = Option(argc, argv, L"-link");
  LocalFree(argv);
  // The game id becomes part of the shortcut's command line: digits only.
  if (!IsDigits(gameId) || program.empty() || link.empty()) return 0;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 0;
  const bool written = WriteShortcut(gameId, program, link);
  CoUninitialize();
  return written ? 1 : 0;
}
