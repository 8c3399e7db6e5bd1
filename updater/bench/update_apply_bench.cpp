// Applying an update: 50 files of 2 MB (100 MB) replaced by LumoraUpdate.exe's second stage,
// timed from its start to the moment the program it restarts is running, next to copying the
// same files over the same targets with plain file copies. The update's figure includes all of
// its safety: the content id of every file checked, the copies beside the targets flushed to
// disk, the journal, the renames and the backups, and the start of two processes.
//
// A second figure is an update with no files, timed the same way: the start of the update
// program and of the program it restarts, which is what the platform costs whatever the update
// does. The third is the first without the second: what applying the files costs.
//
// The program plays two more roles for itself: "--mark <event>" is the restarted game box (it
// sets the named event), and "--exit" is the process that the second stage waits for.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "content_id.h"
#include "install_seal.h"
#include "update_program.h"

namespace {

constexpr int kFiles = 50;
constexpr size_t kFileBytes = 2 * 1024 * 1024;
constexpr int kRuns = 5;

std::wstring OwnPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::wstring Name(int i) { return L"file" + std::to_wstring(i) + L".bin"; }

struct Scene {
  std::wstring base, root, src, old, ini;
  std::vector<std::string> ids;  // the content id of each new file, as the service names it
};

bool Prepare(Scene* scene) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  scene->base = std::wstring(temp) + L"update-bench-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  scene->root = scene->base + L"Root\\";
  // The replacements lie where the game box downloads an update's files, which is the only place
  // the update program takes them from.
  const std::wstring download = qorvin::update::DownloadTempFolder() + L"Qorvinia_Update\\Download\\";
  for (const std::wstring& folder : {qorvin::update::DownloadTempFolder(),
                                     qorvin::update::DownloadTempFolder() + L"Qorvinia_Update\\", download}) {
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  scene->src = download + L"bench-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  scene->old = scene->base + L"Old\\";
  scene->ini = scene->base + L"Qorvinia.ini";
  for (const std::wstring& folder : {scene->base, scene->root, scene->root + L"Program\\", scene->src, scene->old}) {
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  // The program started again is the install's own game box: this benchmark under that name.
  if (!CopyFileW(OwnPath().c_str(), (scene->root + L"Program\\Qorvin.exe").c_str(), FALSE)) return false;
  std::string bytes(kFileBytes, '\0');
  for (int i = 0; i < kFiles; ++i) {
    for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 7 + i) & 0xFF);
    if (!WriteBytes(scene->old + Name(i), bytes)) return false;
    bytes[0] = static_cast<char>(~bytes[0]);
    if (!WriteBytes(scene->src + Name(i), bytes)) return false;
    scene->ids.push_back(qorvin::FileContentIdHex(scene->src + Name(i), qorvin::kContentIdWhole));
  }
  return true;
}

// Puts the old files back and writes the instruction file: every file replaced (with its
// content id, as the game box writes it), or none when `files` is false.
bool ResetInstall(const Scene& scene, const std::wstring& markEvent, bool files = true) {
  for (int i = 0; i < kFiles; ++i) {
    if (!CopyFileW((scene.old + Name(i)).c_str(), (scene.root + L"Program\\" + Name(i)).c_str(), FALSE)) {
      return false;
    }
  }
  DeleteFileW(scene.ini.c_str());
  auto put = [&](const wchar_t* section, const std::wstring& key, const std::wstring& value) {
    WritePrivateProfileStringW(section, key.c_str(), value.c_str(), scene.ini.c_str());
  };
  put(L"BasicInfo", L"DestPath", scene.root);
  put(L"BasicInfo", L"Flag", L"1");
  put(L"BasicInfo", L"LaunchExePath", scene.root + L"Program\\Qorvin.exe");
  put(L"BasicInfo", L"LaunchExeParam", L"--mark " + markEvent);
  for (int i = 0; files && i < kFiles; ++i) {
    const std::wstring key = L"file_" + std::to_wstring(i);
    put(L"FileReplace", key + L".src", scene.src + Name(i));
    put(L"FileReplace", key + L".dst", scene.root + L"Program\\" + Name(i));
    put(L"FileReplace", key + L".chkd", std::wstring(scene.ids[i].begin(), scene.ids[i].end()));
    put(L"FileReplace", key + L".chkt", L"1");
  }
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, scene.ini.c_str());
  return qorvin::trust::SealInstructionFile(scene.ini);
}

bool Start(const std::wstring& commandLine, PROCESS_INFORMATION* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  std::wstring line = commandLine;
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process);
}

// Seconds from starting the second stage to the restarted program's signal; negative on failure.
// Without `files` the instruction file names nothing to replace.
double ApplyOnce(const Scene& scene, DWORD waitedPid, int run, bool files) {
  const std::wstring event = L"update-bench-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(run) +
                             (files ? L"" : L"-empty");
  if (!ResetInstall(scene, event, files)) return -1;
  HANDLE restarted = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  PROCESS_INFORMATION stage{};
  const auto start = std::chrono::steady_clock::now();
  if (!Start(L"\"" + Folder(OwnPath()) + L"LumoraUpdate.exe\" 21 " + std::to_wstring(waitedPid) + L" \"" +
                 scene.ini + L"\"",
             &stage)) {
    CloseHandle(restarted);
    return -1;
  }
  const bool signalled = WaitForSingleObject(restarted, 120000) == WAIT_OBJECT_0;
  const auto end = std::chrono::steady_clock::now();
  WaitForSingleObject(stage.hProcess, 30000);
  CloseHandle(stage.hProcess);
  CloseHandle(stage.hThread);
  CloseHandle(restarted);
  return signalled ? std::chrono::duration<double>(end - start).count() : -1;
}

double CopyOnce(const Scene& scene) {
  if (!ResetInstall(scene, L"unused")) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFiles; ++i) {
    if (!CopyFileW((scene.src + Name(i)).c_str(), (scene.root + L"Program\\" + Name(i)).c_str(), FALSE)) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  for (double v : values) {
    if (!(v > 0)) return -1;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void RemoveScene(const Scene& scene) {
  for (const std::wstring& folder : {scene.root + L"Program\\", scene.src, scene.old}) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileW((folder + found.cFileName).c_str());
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
  }
  DeleteFileW(scene.ini.c_str());
  RemoveDirectoryW(scene.root.c_str());
  RemoveDirectoryW(scene.base.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wstring(argv[1]) == L"--mark") {
    if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2])) SetEvent(event);
    return 0;
  }
  if (argc > 1 && std::wstring(argv[1]) == L"--exit") return 0;

  Scene scene;
  if (!Prepare(&scene)) {
    std::fprintf(stderr, "cannot lay out the files\n");
    return 1;
  }
  PROCESS_INFORMATION waited{};
  if (!Start(L"\"" + OwnPath() + L"\" --exit", &waited)) return 1;
  WaitForSingleObject(waited.hProcess, 30000);

  std::vector<double> applied, copied, empty;
  for (int run = 0; run < kRuns; ++run) {
    applied.push_back(ApplyOnce(scene, waited.dwProcessId, run, true));
    copied.push_back(CopyOnce(scene));
    empty.push_back(ApplyOnce(scene, waited.dwProcessId, run, false));
  }
  CloseHandle(waited.hProcess);
  CloseHandle(waited.hThread);
  RemoveScene(scene);
  const double apply = Median(applied) * 1000, copy = Median(copied) * 1000, starts = Median(empty) * 1000;
  bool ok = qorvin::bench::Report("update of 50 files (100 MB), stage 21 start to restarted program", apply, copy, "ms");
  ok = qorvin::bench::Report("update of no files: the two process starts", starts, copy, "ms") && ok;
  ok = qorvin::bench::Report("update of 50 files (100 MB) without the two process starts", apply - starts, copy, "ms") &&
       ok;
  return ok ? 0 : 1;
}
