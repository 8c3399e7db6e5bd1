// A component in a process of its own for the tests of Pipero.dll and the peer mixin:
//   pipero_test_component <product> <partner,...>
// opens its peer, answers pings and echoes, and ends on the quit command (or after 60 s),
// printing "OPEN <hr>" and then one line per command it handled.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "peer_test_component.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const LONG product = std::wcstol(argv[1], nullptr, 10);
  std::vector<LONG> partners;
  for (const wchar_t* p = argv[2]; *p;) {
    wchar_t* end = nullptr;
    partners.push_back(std::wcstol(p, &end, 10));
    p = *end == L',' ? end + 1 : end;
  }
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe, n);
  dir.erase(dir.find_last_of(L'\\') + 1);
  qorvin::ZkDataModule zkdata;
  if (FAILED(zkdata.Load((dir + L"zkdata.dll").c_str()))) return 3;
  int exitCode = 0;
  {
    qorvin::testing::CPeerTestComponent component(&zkdata, product);
    const HRESULT hr = component.OpenPeer(product, partners, &component);
    std::printf("OPEN %08lx\n", static_cast<unsigned long>(hr));
    std::fflush(stdout);
    if (FAILED(hr)) exitCode = 4;
    else if (WaitForSingleObject(component.QuitEvent(), 60000) != WAIT_OBJECT_0) exitCode = 5;
    component.ClosePeer();
    for (const std::string& line : component.Log()) std::printf("%s\n", line.c_str());
    std::printf("REFS %ld\n", component.Refs());
  }
  std::fflush(stdout);
  return exitCode;
}
