// Benchmark of a hall start as the game box makes it: from STARTGAME of an ".exe" hall until
// the hall's first command (its process report) reaches the core's peer, next to a bare
// CreateProcess of the same program until it signals an event once it has sent the same
// report, measured in the same run. The hall is the stand-in hall program, copied with the
// libraries it needs into a program folder of its own in the temporary folder; the hall
// manager runs in this process with a host of its own as product 1000000.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "hall_manager.h"
#include "ipc_peer_impl.h"

using namespace qorvin;

namespace {

constexpr LONG kHall = 1000120;

std::wstring BinFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

bool WaitForExit(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  const bool ended = WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// The box's side: product 1000000 with the bench hall as partner. Every received command goes
// to the hall manager, as in the core; a process report also sets `reported`.
class BenchHost final : public halls::HallHost, public IPiperoEvent {
 public:
  BenchHost(const ZkDataModule* zk, halls::HallManager* manager) : zk_(zk), manager_(manager) {
    reported_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  ~BenchHost() { CloseHandle(reported_); }
  HANDLE reported() const { return reported_; }
  DWORD last_pid() const { return lastPid_; }
  void Close() { peer_.Close(); }
  void CloseHall() {
    ZkDataRef command = ZkDataRef::Create(*zk_);
    (void)command.Item("HallID").SetInt(static_cast<int32_t>(1000000));
    (void)peer_.Send(10009, command, -1);
  }

  // HallHost
  bool OpenHallPeer(const std::vector<LONG>& partners) noexcept override { return SUCCEEDED(peer_.Open(1000000, partners, this)); }
  void CloseHallPeer() noexcept override { peer_.Close(); }
  bool SendHallCommand(LONG id, const ZkDataRef& command, LONG target) noexcept override { return peer_.Send(id, command, target); }
  void RaiseHallEvent(const wchar_t*, const VARIANT*, const VARIANT*) noexcept override {}
  bool ToScript(const ZkDataRef&, VARIANT*) noexcept override { return false; }
  CGameManager* HallLibrary() noexcept override { return nullptr; }
  void OnHallGameStarted(IZkData*) noexcept override {}
  void PostHallWork() noexcept override {}
  void RegisterBossKeyAgain() noexcept override {}

  // IPiperoEvent (receiver thread)
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IPiperoEvent))) {
      *ppv = static_cast<IPiperoEvent*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnEvent(LONG, BSTR name, VARIANT data) override {
    ZkDataRef command;
    LONG id = 0;
    if (CIPCPeerCore::DecodeEvent(zk_, name, data, &command, &id) != S_OK) return S_OK;
    manager_->OnCommand(id, command);
    LONG pid = 0;
    if (id == halls::kCmdProcessReport && halls::ReadIntField(command, "ProcessID", &pid)) {
      lastPid_ = static_cast<DWORD>(pid);
      SetEvent(reported_);
    }
    return S_OK;
  }

 private:
  const ZkDataModule* zk_;
  halls::HallManager* manager_;
  CIPCPeerCore peer_;
  HANDLE reported_;
  std::atomic<DWORD> lastPid_{0};
};

}  // namespace

int main() {
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring bin = BinFolder();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"qorvin-hall-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring program = folder + L"\\Hall" + std::to_wstring(kHall) + L".exe";
  bool ok = CopyFileW((bin + L"StandInHall.exe").c_str(), program.c_str(), FALSE) &&
            CopyFileW((bin + L"zkdata.dll").c_str(), (folder + L"\\zkdata.dll").c_str(), FALSE) &&
            CopyFileW((bin + L"Pipero.dll").c_str(), (folder + L"\\Pipero.dll").c_str(), FALSE);
  const std::wstring list = folder + L"\\HallList.xml";
  const std::string xml = "<halllist><hall id=\"" + std::to_string(kHall) +
                          "\"><hallname>Bench</hallname><path>Hall" + std::to_string(kHall) +
                          ".exe</path><limit>1</limit><refresh>0</refresh></hall></halllist>";
  if (HANDLE f = CreateFileW(list.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr); f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(f, xml.data(), static_cast<DWORD>(xml.size()), &written, nullptr);
    CloseHandle(f);
  }
  ZkDataModule zk;
  ok = ok && SUCCEEDED(zk.Load((bin + L"zkdata.dll").c_str()));
  if (!ok) {
    std::fprintf(stderr, "hall_start_bench: could not lay out the program folder\n");
    return 1;
  }

  // Each start is timed alone; the hall is closed (untimed) before the next, and the first run
  // of each kind only warms up.
  std::vector<double> viaBox, viaCreate;
  {
    halls::HallManager manager;
    BenchHost host(&zk, &manager);
    manager.Init(&host, &zk, list, folder);
    for (int i = 0; i < 8 && ok; ++i) {
      ResetEvent(host.reported());
      const auto t0 = std::chrono::steady_clock::now();
      ok = manager.StartGame(kHall, L"-gameid 1") == halls::kStarted &&
           WaitForSingleObject(host.reported(), 20000) == WAIT_OBJECT_0;
      const auto t1 = std::chrono::steady_clock::now();
      if (i > 0) viaBox.push_back(std::chrono::duration<double>(t1 - t0).count());
      const DWORD pid = host.last_pid();
      host.CloseHall();
      ok = ok && WaitForExit(pid);
    }
    manager.Close();
  }
  const std::wstring signalName = L"QorvinHallBench" + std::to_wstring(GetCurrentProcessId());
  HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, signalName.c_str());
  for (int i = 0; i < 8 && ok; ++i) {
    std::wstring line = L"\"" + program + L"\" -gameid 1 -signal " + signalName;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const auto t0 = std::chrono::steady_clock::now();
    ok = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) &&
         WaitForSingleObject(signal, 20000) == WAIT_OBJECT_0;
    const auto t1 = std::chrono::steady_clock::now();
    if (i > 0) viaCreate.push_back(std::chrono::duration<double>(t1 - t0).count());
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 0);
      WaitForSingleObject(pi.hProcess, 20000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  CloseHandle(signal);
  auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  for (const wchar_t* name : {L"\\zkdata.dll", L"\\Pipero.dll", L"\\HallList.xml"}) DeleteFileW((folder + name).c_str());
  DeleteFileW(program.c_str());
  RemoveDirectoryW(folder.c_str());
  const bool reported = ok && bench::Report("STARTGAME of an .exe hall until its first command reaches the core (ms)",
                                            median(viaBox) * 1000, median(viaCreate) * 1000, "ms");
  return reported ? 0 : 1;
}
