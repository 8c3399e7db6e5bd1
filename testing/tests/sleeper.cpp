// A child that does nothing for the given number of milliseconds (default: a minute) and then
// exits with 0; the tests of the child-process helper start it and end it early.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const DWORD ms = argc > 1 ? static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) : 60000;
  Sleep(ms);
  return 0;
}
