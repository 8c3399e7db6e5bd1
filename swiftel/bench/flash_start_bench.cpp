// Benchmark of the flash game window's start as a player meets it: from starting
// QorvinPlay.exe to the first frame of the flash view playing a game's movie, with the flash
// hall created and INIT answered on the way; next to the same launcher and engine with a skin
// that loads no component and plays nothing, measured in the same run. The program lays out an
// install tree in the temporary folder from the build's own files, registers the flash hall
// there and times the marks the skins print as they arrive on a pipe.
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
  const std::wstring root = std::wstring(temp) + L"qorvin-flash-start-bench-" + std::to_wstring(GetCurrentProcessId());
  RemoveTree(root);
  for (const wchar_t* folder : {L"", L"\\Program", L"\\Skin"}) CreateDirectoryW((root + folder).c_str(), nullptr);
  if (!CopyProgramFiles(bin, root, {L"QorvinPlay.exe", L"Velum.dll", L"Swiftel.dll", L"zkdata.dll", L"tabrix.dll",
                                    L"Pipero.dll", L"Fetchor.dll", L"download_interface.dll", L"dl_peer_id.dll",
                                    L"ExceptionHandler.dll"})) {
    RemoveTree(root);
    return 1;
  }
  // Every service of the install points at the local server (the window asks it nothing here).
  const std::string deploy = DeployServers("127.0.0.1:" + std::to_string(server.port()),
                                           {"DownloadServer", "StatServer", "StaticServer", "PictureServer"});
  const std::wstring hall = root + L"\\Program\\Swiftel.dll";
  int rc = 1;
  if (WriteText(root + L"\\Program\\Deploy.ini", deploy) &&
      WriteText(root + L"\\movie.swf", "QFLASH 1\r\ntitle=Bench\r\nspeed=200\r\n") &&
      SUCCEEDED(CallServerExport(hall, "DllRegisterServer"))) {
    const std::wstring arguments = L"-gameid 1 -movie \"" + root + L"\\movie.swf\"";
    const char* mark = "bench: first frame";
    double start = -1, end = -1, emptyStart = -1, emptyEnd = -1;
    const bool measured = Measure(root, bin + L"bench_flash_empty_skin.fsp", L"FlashGame.fsp", L"QorvinPlay.exe", arguments,
                                  mark, &emptyStart, &emptyEnd) &&
                          Measure(root, bin + L"bench_flash_play_skin.fsp", L"FlashGame.fsp", L"QorvinPlay.exe", arguments,
                                  mark, &start, &end);
    if (measured) {
      rc = qorvin::bench::Report("QorvinPlay.exe start to the flash view's first frame (empty skin as reference)", start,
                                 emptyStart, "ms")
               ? 0
               : 1;
    }
    (void)CallServerExport(hall, "DllUnregisterServer");
  } else {
    std::fprintf(stderr, "cannot lay out or register the install tree\n");
  }
  RemoveTree(root);
  return rc;
}
