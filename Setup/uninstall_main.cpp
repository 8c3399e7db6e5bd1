// UninstallQorvinia.exe: removes the game box from the machine in two stages (uninstaller.h).
#include <windows.h>

#include <string>

#include "deploy_settings.h"
#include "uninstaller.h"

namespace {

// The statistics host is a deployment value of the install (Program\Deploy.ini), but neither
// stage runs from the Program folder: the first lives in the install root, the second is the
// same program or its copy in the temporary folder: both read the install's own.
void UseTheInstallsSettings(const wchar_t* commandLine) {
  const qorvin::uninstall::Arguments arguments = qorvin::uninstall::ParseArguments(commandLine);
  std::wstring root;
  if (arguments.secondStage && arguments.hasRoot) {
    root = arguments.root;
  } else {
    wchar_t program[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    root.assign(program, n);
    root.resize(root.find_last_of(L"\\/") == std::wstring::npos ? 0 : root.find_last_of(L"\\/"));
  }
  while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  if (root.empty()) return;
  qorvin::deploy::UseSettingsFile(root + L"\\Program\\Deploy.ini");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // Before anything else loads a library: the second stage of a machine-wide install runs
  // elevated, and no DLL may then come from the program's folder or the current one. The
  // program imports only libraries the system always takes from its own folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  UseTheInstallsSettings(GetCommandLineW());
  qorvin::uninstall::SystemHost host;
  return qorvin::uninstall::RunUninstaller(host, GetCommandLineW());
}
