// LumoraUpdate.exe: the console program that applies a downloaded update after the game box has
// ended. All of its work is in update_program.cpp; this shell only hands it the command line.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "update_program.h"

int wmain(int, wchar_t**) {
  try {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return 0;
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    return qorvin::update::RunUpdateProgram(args, nullptr);
  } catch (...) {  // std::bad_alloc: nothing sensible is left to do
    return 0;
  }
}
