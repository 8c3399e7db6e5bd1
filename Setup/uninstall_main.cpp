// UninstallQorvinia.exe: removes the game box from the machine in two stages (uninstaller.h).
#include <windows.h>

#include "uninstaller.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  qorvin::uninstall::SystemHost host;
  return qorvin::uninstall::RunUninstaller(host, GetCommandLineW());
}
