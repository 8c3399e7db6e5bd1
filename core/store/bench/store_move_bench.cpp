// Moving a store folder of 2,000 files (1 GB) to another folder on the same disk with the store
// folder mover (count, verified copy, ini rewrite, delete), next to the plain work a copy and a
// delete of the same tree take (CopyFile of every file into a new tree, then DeleteFile and
// RemoveDirectory, which is what "cp -r" plus "rm -rf" do), in the same run. Also the answer time
// of the progress query while a move runs: the mover's counts read and a new Tabrix object filled
// with them, as GETCHANGEFOLDERSTATE does, next to the same while no move runs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "script_data_loader.h"
#include "script_members.h"
#include "store_folder_mover.h"

using namespace qorvin;

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 50;         // 2,000 files
constexpr DWORD kFileBytes = 512 * 1024;    // 1 GB in all
constexpr int kRuns = 3;

std::wstring Root() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"qorvin_store_bench";
}

bool MakeTree(const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  std::string bytes(kFileBytes, '\0');
  for (int d = 0; d < kFolders; ++d) {
    const std::wstring sub = folder + L"\\game" + std::to_wstring(d);
    CreateDirectoryW(sub.c_str(), nullptr);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(d * 131 + f + i);
      const std::wstring path = sub + L"\\part" + std::to_wstring(f) + L".bin";
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) return false;
      DWORD written = 0;
      const BOOL ok = WriteFile(file, bytes.data(), kFileBytes, &written, nullptr);
      CloseHandle(file);
      if (!ok || written != kFileBytes) return false;
    }
  }
  return true;
}

// The plain reference: copy every file into a new tree, then delete the old one.
bool PlainCopyAndDelete(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (!wcscmp(data.cFileName, L".") || !wcscmp(data.cFileName, L"..")) continue;
    const std::wstring a = from + L"\\" + data.cFileName, b = to + L"\\" + data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = PlainCopyAndDelete(a, b) && ok;
    } else {
      ok = CopyFileW(a.c_str(), b.c_str(), FALSE) && DeleteFileW(a.c_str()) && ok;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return RemoveDirectoryW(from.c_str()) && ok;
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!wcscmp(data.cFileName, L".") || !wcscmp(data.cFileName, L"..")) continue;
      const std::wstring path = folder + L"\\" + data.cFileName;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path); else DeleteFileW(path.c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One progress answer as GETCHANGEFOLDERSTATE gives it; its time in seconds.
double Poll(const StoreFolderMover& mover, ScriptDataLoader& loader) {
  const auto start = std::chrono::steady_clock::now();
  com_ptr<IDispatchEx> state = loader.NewObject();
  if (state) {
    (void)PutScriptInt(state.get(), L"state", mover.phase());
    (void)PutScriptInt(state.get(), L"copyprogress", mover.copy_progress());
    (void)PutScriptInt(state.get(), L"updateprogress", 1);
  }
  return Seconds(start, std::chrono::steady_clock::now());
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder = exe;
  ScriptDataLoader loader(folder.substr(0, folder.find_last_of(L'\\')));
  // A skin's process has made script objects long before any move: load tabrix.dll first.
  if (!loader.NewObject()) {
    std::fprintf(stderr, "tabrix.dll missing beside the benchmark\n");
    return 1;
  }
  const std::wstring root = Root(), source = root + L"\\store", moved = root + L"\\moved", games = root + L"\\gm";
  RemoveTree(root);
  CreateDirectoryW(root.c_str(), nullptr);
  CreateDirectoryW(games.c_str(), nullptr);

  std::vector<double> moves, plains, busyPolls, idlePolls;
  for (int run = 0; run < kRuns; ++run) {
    if (!MakeTree(source)) {
      std::fprintf(stderr, "the store tree could not be made\n");
      return 1;
    }
    StoreFolderMover mover;
    StoreFolderMover::Request request;
    request.source = source;
    request.destination = moved;
    request.configured = source;
    request.game_data_root = games;
    const auto start = std::chrono::steady_clock::now();
    if (!mover.Start(request)) return 1;
    while (mover.phase() != StoreFolderMover::kDone && mover.phase() >= 0) {
      // A skin's progress timer: ten answers a second.
      busyPolls.push_back(Poll(mover, loader));
      Sleep(100);
    }
    moves.push_back(Seconds(start, std::chrono::steady_clock::now()));
    if (mover.phase() != StoreFolderMover::kDone) {
      std::fprintf(stderr, "the move failed: state %ld\n", static_cast<long>(mover.phase()));
      return 1;
    }
    for (int i = 0; i < 200; ++i) idlePolls.push_back(Poll(mover, loader));
    RemoveTree(moved);

    if (!MakeTree(source)) return 1;
    const auto plainStart = std::chrono::steady_clock::now();
    const bool ok = PlainCopyAndDelete(source, moved);
    plains.push_back(Seconds(plainStart, std::chrono::steady_clock::now()));
    RemoveTree(moved);
    if (!ok) {
      std::fprintf(stderr, "the plain copy and delete failed\n");
      return 1;
    }
  }
  RemoveTree(root);
  const double busyMax = *std::max_element(busyPolls.begin(), busyPolls.end());
  std::vector<double> sorted = busyPolls;
  std::sort(sorted.begin(), sorted.end());
  std::printf("store move polls while moving: %zu, 99th percentile %.3f ms, slowest %.3f ms\n", busyPolls.size(),
              sorted[sorted.size() * 99 / 100] * 1000, busyMax * 1000);
  bool ok = bench::Report("store move of 2,000 files (1 GB), verified", Median(moves), Median(plains), "s");
  ok = bench::Report("GETCHANGEFOLDERSTATE answer while moving (median)", Median(busyPolls) * 1e6,
                     Median(idlePolls) * 1e6, "us") && ok;
  return ok ? 0 : 1;
}
