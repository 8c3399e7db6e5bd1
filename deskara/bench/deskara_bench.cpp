// The PC game hall's installation and deletion costs. Installing a 200 MB game from its
// downloaded parts through CGameSetup (checksums, installer run with "/s", directory watch,
// results back on this thread) is timed next to the same stand-in installer run by hand on the
// same parts; deleting a 10,000-file game with the hall's confined delete next to the platform's
// "rmdir /s /q" of a copy.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "confined_delete.h"
#include "game_setup.h"
#include "part_checksum.h"
#include "sfx_archive.h"

using namespace qorvin::deskara;

namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

void MakeFolders(const std::wstring& folder) {
  for (size_t at = folder.find(L'\\', 3);; at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW((at == std::wstring::npos ? folder : folder.substr(0, at)).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
  CloseHandle(file);
  return ok;
}

bool RunAndWait(std::wstring commandLine, const std::wstring& folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

class Recorder : public GameSetupEvent {
 public:
  void OnSetupResult(const std::wstring&, int resultCode, const std::wstring&) override { code = resultCode; }
  int code = -1;
};

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times.empty() ? -1.0 : times[times.size() / 2];
}

}  // namespace

// "deskara_bench install" measures the installation alone.
int main(int argc, char** argv) {
  const bool installOnly = argc > 1 && std::string(argv[1]) == "install";
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root = std::wstring(temp) + L"deskara-bench-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  const std::wstring store = root + L"store";
  bool ok = true;

  // A 200 MB game in 20 files, packed into 50 MB parts as the maker ships it.
  const std::wstring source = root + L"source\\Bench Game\\Bench Game\\";
  MakeFolders(source);
  std::string block(10 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int i = 0; i < 20; ++i) ok &= WriteBytes(source + L"data" + std::to_wstring(i) + L".pak", block);
  MakeFolders(store + L"\\Download\\77");
  const std::wstring installer = store + L"\\Download\\77\\77_0.exe";
  std::vector<std::wstring> parts;
  ok &= qorvin::outside::PackInstaller(ProgramFolder() + L"GameSetupStub.exe", root + L"source", installer, 50ull << 20,
                                       &parts) == 0;
  std::vector<PartCheck> checks;
  for (const auto& part : parts) checks.push_back({part, FileMd5Hex(part)});
  const std::wstring games = store + L"\\Games";
  const std::wstring folder = games + L"\\Bench Game\\Bench Game\\";

  std::vector<double> hall, byHand;
  for (int run = 0; ok && run < 3; ++run) {
    DeleteFolderInside(games, store);
    Recorder recorder;
    CGameSetup setup;
    ok &= SUCCEEDED(setup.Attach(&recorder));
    setup.SetDeleteBoundary(games);
    setup.SetPartChecks(checks);
    const auto start = std::chrono::steady_clock::now();
    ok &= SUCCEEDED(setup.Install(L"77", installer, folder, 200, static_cast<int>(parts.size()), 0));
    while (ok && recorder.code < 0) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    hall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ok &= recorder.code == 0;

    DeleteFolderInside(games, store);
    MakeFolders(games);
    const auto handStart = std::chrono::steady_clock::now();
    ok &= RunAndWait(L"\"" + installer + L"\" /s", games);
    byHand.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - handStart).count());
  }
  ok &= qorvin::bench::Report("install 200 MB game from parts (SETUPGAME to SetupEvent 0)", Median(hall),
                              Median(byHand), "s");
  // The part checksums are a safety check that stays (downloaded code runs only when it matches
  // its document); their share of the installation is shown on its own line.
  std::vector<double> checksum;
  for (int run = 0; ok && run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (const PartCheck& check : checks) ok &= FileMatchesMd5(check.path, check.md5);
    checksum.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ok &= qorvin::bench::Report("  of which the part checksums (MD5 of the parts)", Median(checksum), Median(byHand), "s");

  // A 10,000-file game: the hall's delete next to rmdir /s /q of an identical copy.
  std::vector<double> hallDelete, rmdir;
  for (int run = 0; ok && !installOnly && run < 3; ++run) {
    for (const wchar_t* copy : {L"\\Games\\Many\\Many", L"\\Copy\\Many\\Many"}) {
      for (int d = 0; d < 100; ++d) {
        const std::wstring dir = store + copy + L"\\d" + std::to_wstring(d) + L"\\";
        MakeFolders(dir);
        for (int f = 0; f < 100; ++f) ok &= WriteBytes(dir + L"f" + std::to_wstring(f) + L".dat", "x");
      }
    }
    auto start = std::chrono::steady_clock::now();
    ok &= DeleteFolderInside(store + L"\\Games\\Many\\Many", store + L"\\Games");
    hallDelete.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    RunAndWait(L"cmd.exe /c rmdir /s /q \"" + store + L"\\Copy\\Many\\Many\"", L"");
    rmdir.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (!installOnly)
    ok &= qorvin::bench::Report("delete a 10,000-file game (hall) vs rmdir /s /q", Median(hallDelete), Median(rmdir), "s");

  DeleteFolderInside(root, std::wstring(temp));
  return ok ? 0 : 1;
}
