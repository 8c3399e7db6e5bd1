// Throughput and memory of the download engine against the local HTTP server: a 200 MB file
// through the library path (the stand-in download_interface.dll) and a 5 MB file through the
// plain HTTP path, each next to the host's curl fetching the same URL from the same server into
// a file (curl's own time_total). The plain path's peak memory is measured in a child process,
// so that the server's copy of the body is not counted, next to the body size.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "file_download_manager.h"
#include "http_test_server.h"

namespace {

constexpr size_t kBigBytes = 200u << 20;
constexpr size_t kPlainBytes = 5u << 20;
constexpr int kRuns = 5;

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

std::wstring ModuleDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  return s;
}

// Waits for one download to end, pumping messages as a component's thread does.
class Waiter : public FileDownloadEvent {
 public:
  void OnDownloadEvent(FileDownloadInfo* info) override {
    if (info->status != 2 && info->status != 6) return;
    done = true;
    ok = info->status == 2;
    resultBytes = info->result.size();
    if (measurePeak) {
      PROCESS_MEMORY_COUNTERS counters = {};
      counters.cb = sizeof(counters);
      GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
      peakInEvent = counters.PeakWorkingSetSize;
    }
  }
  // With `watch`, also notes when that file appears (the library moves its partial file onto
  // the target when the transfer is complete), before the poll timer reports it.
  bool Run(const std::string& url, const std::string& savePath, int type, DWORD timeoutMs,
           const std::wstring& watch = std::wstring()) {
    done = ok = false;
    fileSeconds = -1;
    LARGE_INTEGER frequency, begin, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    FileDownloadSetting setting;
    setting.url = url;
    setting.type = type;
    setting.savePath = savePath;
    CFileDownloadManager::DownloadFile(this, &setting);
    const DWORD start = GetTickCount();
    while (!done && GetTickCount() - start < timeoutMs) {
      if (!watch.empty() && fileSeconds < 0 &&
          GetFileAttributesW(watch.c_str()) != INVALID_FILE_ATTRIBUTES) {
        QueryPerformanceCounter(&now);
        fileSeconds = double(now.QuadPart - begin.QuadPart) / double(frequency.QuadPart);
      }
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return done && ok;
  }
  bool done = false, ok = false, measurePeak = false;
  size_t resultBytes = 0;
  SIZE_T peakInEvent = 0;
  double fileSeconds = -1;
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// curl on the host (this runs under Wine, which starts Unix programs too): downloads `url` into
// a file and reports its own time_total; negative when curl cannot be run.
double CurlSeconds(const std::string& url) {
  const std::string tag = std::to_string(GetCurrentProcessId());
  const std::string out = "/tmp/qorvin_fetchor_bench_" + tag + ".txt";
  const std::wstring outWindows = L"Z:\\tmp\\qorvin_fetchor_bench_" + std::wstring(tag.begin(), tag.end()) + L".txt";
  DeleteFileW(outWindows.c_str());
  const std::string command = "/bin/sh -c \"curl -s -o /tmp/qorvin_fetchor_bench_" + tag +
                              ".bin -w '%{time_total} %{size_download}' " + url + " > " + out +
                              "; rm -f /tmp/qorvin_fetchor_bench_" + tag + ".bin; echo end >> " + out +
                              "\"";
  std::wstring wide(command.begin(), command.end());
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A Unix child's handle does not tell when it ends; its output file does.
  for (int i = 0; i < 6000; ++i) {
    Sleep(10);
    HANDLE f = CreateFileW(outWindows.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) continue;
    char text[256] = {};
    DWORD read = 0;
    ReadFile(f, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(f);
    if (!strstr(text, "end")) continue;
    DeleteFileW(outWindows.c_str());
    double seconds = 0;
    unsigned long long size = 0;
    if (sscanf(text, "%lf %llu", &seconds, &size) != 2 || size == 0) return -1;
    return seconds;
  }
  return -1;
}

// The plain path in a child process: prints the growth of its peak working set while it holds
// the body (the notification's result) over its working set before the download.
int PlainChild(const std::string& base, size_t expected) {
  Waiter warm;
  if (!warm.Run(base + "/bench/tiny", "", 2, 60000)) return 2;  // engine, window and WinINet loaded
  const std::string url = base + "/bench/plain.bin";
  PROCESS_MEMORY_COUNTERS before = {};
  before.cb = sizeof(before);
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before));
  Waiter w;
  w.measurePeak = true;
  if (!w.Run(url, "", 2, 60000) || w.resultBytes != expected) return 3;
  const SIZE_T floor = std::max(before.WorkingSetSize, before.PeakWorkingSetSize);
  std::printf("%llu\n", static_cast<unsigned long long>(w.peakInEvent > floor ? w.peakInEvent - floor : 0));
  return 0;
}

double ChildPeakBytes(const std::string& base) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return -1;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --plain-child " +
                         std::wstring(base.begin(), base.end()) + L" " + std::to_wstring(kPlainBytes);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi);
  CloseHandle(write);
  if (!started) {
    CloseHandle(read);
    return -1;
  }
  std::string out;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(read, buffer, sizeof(buffer), &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(read);
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (code != 0 || out.empty()) return -1;
  return std::strtod(out.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--plain-child") {
    return PlainChild(argv[2], std::strtoull(argv[3], nullptr, 10));
  }

  qorvin::testing::HttpTestServer server;
  if (!server.ok()) return 1;
  {
    qorvin::testing::HttpResponse big;
    big.body = Bytes(kBigBytes);
    server.Route("/bench/big.bin", std::move(big));
    qorvin::testing::HttpResponse plain;
    plain.body = Bytes(kPlainBytes);
    server.Route("/bench/plain.bin", std::move(plain));
    qorvin::testing::HttpResponse tiny;
    tiny.body = "t";
    server.Route("/bench/tiny", std::move(tiny));
  }
  const std::string bigUrl = server.base() + "/bench/big.bin";
  const std::string plainUrl = server.base() + "/bench/plain.bin";

  // The stand-in library in a folder of its own, found through the co-maker's registry value.
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring work = std::wstring(temp) + L"qorvin_fetchor_bench\\";
  CreateDirectoryW(work.c_str(), nullptr);
  const std::wstring dll = work + L"download_interface.dll";
  if (!CopyFileW((ModuleDir() + L"download_interface.dll").c_str(), dll.c_str(), FALSE)) return 1;
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", L"file_path", REG_SZ,
                  dll.c_str(), static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));

  bool ok = true;
  const double mb = 1024.0 * 1024.0;
  {
    const std::string savePath = Narrow(work + L"big.bin");
    Waiter w;
    std::vector<double> fileTimes;
    const double ours = qorvin::bench::MedianSeconds(
        [&] {
          const bool done = w.Run(bigUrl, savePath, 0, 600000, work + L"big.bin");
          fileTimes.push_back(w.fileSeconds);
          DeleteFileW((work + L"big.bin").c_str());
          return done && w.fileSeconds > 0;
        },
        kRuns);
    fileTimes.erase(fileTimes.begin());  // the warm-up run
    std::vector<double> curl;
    for (int i = 0; i < kRuns; ++i) curl.push_back(CurlSeconds(bigUrl));
    const double reference = *std::min_element(curl.begin(), curl.end()) > 0 ? Median(curl) : -1;
    // Up to one poll period (300 ms) passes between the end of the transfer and its
    // notification: the first figure is what a component sees, the second the transfer alone.
    ok &= qorvin::bench::Report("library download, 200 MB to a file, until notified (throughput)",
                                ours > 0 ? kBigBytes / mb / ours : -1,
                                reference > 0 ? kBigBytes / mb / reference : -1, "MB/s");
    const double transfer = Median(fileTimes);
    ok &= qorvin::bench::Report("library download, 200 MB to a file, until stored (throughput)",
                                transfer > 0 ? kBigBytes / mb / transfer : -1,
                                reference > 0 ? kBigBytes / mb / reference : -1, "MB/s");
  }
  {
    Waiter w;
    const double ours = qorvin::bench::MedianSeconds([&] { return w.Run(plainUrl, "", 2, 60000); });
    std::vector<double> curl;
    for (int i = 0; i < kRuns; ++i) curl.push_back(CurlSeconds(plainUrl));
    const double reference = *std::min_element(curl.begin(), curl.end()) > 0 ? Median(curl) : -1;
    ok &= qorvin::bench::Report("plain HTTP download, 5 MB into memory (throughput)",
                                ours > 0 ? kPlainBytes / mb / ours : -1,
                                reference > 0 ? kPlainBytes / mb / reference : -1, "MB/s");
  }
  CFileDownloadManager::Uninit();
  const double peak = ChildPeakBytes(server.base());
  ok &= qorvin::bench::Report("plain HTTP download, 5 MB: peak memory growth (goal: ratio <= 2)",
                              peak / mb, kPlainBytes / mb, "MB (reference: the body)");

  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", L"file_path");
  DeleteFileW(dll.c_str());
  RemoveDirectoryW(work.c_str());
  return ok ? 0 : 1;
}
