// PackGameInstaller: builds a stand-in game installer from the stub and a folder of game files.
//   PackGameInstaller <stub.exe> <source folder> <first part ...\<id>_0.exe> [piece bytes]
// Prints the path of every part written, one a line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "sfx_archive.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fwprintf(stderr, L"usage: PackGameInstaller <stub> <folder> <first part> [piece bytes]\n");
    return 1;
  }
  const unsigned long long piece = argc > 4 ? std::wcstoull(argv[4], nullptr, 10) : 0;
  std::vector<std::wstring> parts;
  const int result = qorvin::outside::PackInstaller(argv[1], argv[2], argv[3], piece, &parts);
  for (const std::wstring& part : parts) std::wprintf(L"%ls\n", part.c_str());
  return result;
}
