// Benchmark of the game box's start and end as a user meets them: from starting Qorvin.exe to
// the skin's first INIT of the core answered, and from UNINIT answered to the end of the
// process; each next to the same launcher and engine with a skin that loads no component,
// measured in the same run. The program lays out an install tree in the temporary folder from
// the build's own files (the demo's layout: Program\, Skin\, Config\Hall\), registers the core
// there, points every service host at a local HTTP server, and times the marks the skins print
// as they arrive on a pipe.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench.h"
#include "http_test_server.h"
#include "launcher_bench.h"

using namespace qorvin::bench::launcher;

int main() {
  qorvin::testing::HttpTestServer server;
  server.KeepRequests(false);
  if (!server.ok()) return 1;

  const std::wstring bin = BinFolder();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root = std::wstring(temp) + L"qorvin-start-bench-" + std::to_wstring(GetCurrentProcessId());
  RemoveTree(root);
  for (const wchar_t* folder : {L"", L"\\Program", L"\\Skin", L"\\Config", L"\\Config\\Hall"}) {
    CreateDirectoryW((root + folder).c_str(), nullptr);
  }
  if (!CopyProgramFiles(bin, root, {L"Qorvin.exe", L"Velum.dll", L"Lumora.dll", L"zkdata.dll", L"tabrix.dll", L"Pipero.dll",
                                    L"Fetchor.dll", L"download_interface.dll", L"dl_peer_id.dll", L"ExceptionHandler.dll"})) {
    RemoveTree(root);
    return 1;
  }
  const std::string deploy = DeployServers("127.0.0.1:" + std::to_string(server.port()),
                                           {"DownloadServer", "StatServer", "StaticServer", "PictureServer", "UpdateServer",
                                            "AdServer", "DynamicServer"});
  const std::wstring core = root + L"\\Program\\Lumora.dll";
  int rc = 1;
  if (WriteText(root + L"\\Program\\Deploy.ini", deploy) && SUCCEEDED(CallServerExport(core, "DllRegisterServer"))) {
    const char* mark = "bench: INIT answered 0";
    double start = -1, end = -1, emptyStart = -1, emptyEnd = -1;
    const bool measured =
        Measure(root, bin + L"bench_empty_skin.fsp", L"Lumora.fsp", L"Qorvin.exe", L"", mark, &emptyStart, &emptyEnd) &&
        Measure(root, bin + L"bench_start_skin.fsp", L"Lumora.fsp", L"Qorvin.exe", L"", mark, &start, &end);
    if (measured) {
      const bool a = qorvin::bench::Report("Qorvin.exe start to the core's first INIT answered (empty skin as reference)",
                                           start, emptyStart, "ms");
      const bool b = qorvin::bench::Report("UNINIT answered to the end of Qorvin.exe (empty skin as reference)", end,
                                           emptyEnd, "ms");
      rc = a && b ? 0 : 1;
    }
    (void)CallServerExport(core, "DllUnregisterServer");
  } else {
    std::fprintf(stderr, "cannot lay out or register the install tree\n");
  }
  RemoveTree(root);
  return rc;
}
