// A fresh process that loads one component DLL and tells whether loading it (its process
// attach) brought the variant data library "zkdata.dll" into the process. Exit codes: 0 it did,
// 1 it did not, 2 it was there before (the probe itself must not load it), 3 the DLL did not load.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 3;
  if (GetModuleHandleW(L"zkdata.dll")) return 2;
  HMODULE component = LoadLibraryW(argv[1]);
  if (!component) return 3;
  const bool loaded = GetModuleHandleW(L"zkdata.dll") != nullptr;
  FreeLibrary(component);
  return loaded ? 0 : 1;
}
