// The local game library with 10,000 games: loading "games.xml" at start-up (decoding plus the
// AddGame events into a script sink), one added game, one move and one save, each next to
// reading or writing the same bytes with plain file calls in the same run.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench.h"
#include "game_manager.h"
#include "script_data_loader.h"
#include "whole_file.h"
#include "zkdata_library.h"

using namespace qorvin;

namespace {

constexpr int kGames = 10000;

// The events go to a sink that only counts them, as a skin that keeps a list would.
class CountingSink : public GameLibraryServices::Events {
 public:
  void Raise(const wchar_t*, const VARIANT*, const VARIANT*) noexcept override { ++events; }
  long events = 0;
};

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

void NoBox(const wchar_t*, const wchar_t*) {}

// Removes the benchmark's folder tree (the library made one folder per game).
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

double PlainRead(const std::wstring& file) {
  return bench::MedianSeconds([&] {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    const bool ok = ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size();
    CloseHandle(h);
    return ok;
  });
}

double PlainWrite(const std::wstring& file, const std::string& bytes) {
  return bench::MedianSeconds([&] {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(h);
    return ok;
  });
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The library lives in a skin's process, where the script engine is loaded; the script data
  // loader pins it once there. Without it every script object would pay a failed module lookup,
  // a cost no real host has.
  LoadLibraryW(L"jscript.dll");
  ZkDataLibrary zk(ProgramFolder() + L"zkdata.dll");
  ScriptDataLoader loader(ProgramFolder());
  if (!zk.Request() || !loader.NewObject()) {
    std::fprintf(stderr, "zkdata.dll or tabrix.dll missing beside the benchmark\n");
    return 1;
  }
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root = std::wstring(temp) + L"qorvin-library-bench-" + std::to_wstring(GetCurrentProcessId());
  CountingSink sink;
  GameLibraryServices services;
  services.events = &sink;
  services.error_box = NoBox;

  // The library of 10,000 games, written once through the library itself.
  {
    CGameManager lib(zk.module(), &loader);
    lib.Init(root, services);
    for (int i = kGames; i > 0; --i) {
      ZkDataRef info = zk.Create();
      (void)info.Item("name").SetText((L"Game number " + std::to_wstring(i)).c_str());
      (void)info.Item("pic_icon_48").SetText(L"http://pic.example/icons/48.png");
      (void)info.Item("score").SetText(L"7.5");
      (void)info.Item("startArgv").SetText(L"-gameid 1 -hallid 1000001 -starttype lnk");
      if (!lib.AddGame(1000001 + (i % 2), std::to_wstring(i), info.get(), nullptr)) return 1;
    }
    if (lib.Save()) return 1;
  }
  const std::wstring file = root + L"\\Config\\games.xml";
  std::string bytes;
  if (ReadWholeFile(file.c_str(), 1u << 30, &bytes)) return 1;
  std::printf("library file: %d games, %zu bytes\n", kGames, bytes.size());

  bool ok = true;
  const double load = bench::MedianSeconds(
      [&] {
        sink.events = 0;
        CGameManager lib(zk.module(), &loader);
        lib.Init(root, services);
        return lib.size() == kGames && sink.events == 1 + 2 * kGames;
      },
      3);
  ok &= bench::Report("load 10000 games with events", load * 1000, PlainRead(file) * 1000, "ms");

  CGameManager lib(zk.module(), &loader);
  lib.Init(root, services);
  int next = kGames + 1;
  const double add = bench::MedianSeconds([&] {
    ZkDataRef info = zk.Create();
    (void)info.Item("name").SetText(L"Added");
    return lib.AddGame(1000002, std::to_wstring(next++), info.get(), nullptr);
  });
  const double move = bench::MedianSeconds([&] { return lib.MoveByOrder(0, kGames - 1); });
  std::printf("one ADDGAME: %.3f ms  one RESETGAMEORDER: %.3f ms  (goal: under 10 ms each)\n", add * 1000,
              move * 1000);

  const double save = bench::MedianSeconds(
      [&] {
        lib.MoveByOrder(0, 1);  // something to save
        return lib.Save() == 0;
      },
      3);
  if (ReadWholeFile(file.c_str(), 1u << 30, &bytes)) return 1;
  ok &= bench::Report("save 10000 games", save * 1000, PlainWrite(root + L"\\plain.xml", bytes) * 1000, "ms");

  lib.Shutdown();
  RemoveTree(root);
  return ok ? 0 : 1;
}
