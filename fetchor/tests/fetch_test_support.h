// Shared ground of the download engine's tests. One local HTTP server serves the whole test
// program, because the engine reads its deployment settings (the download server, the package
// checksum, the plain-HTTP body cap) once per process: the environment writes them before any
// test runs. Tests drive the engine on the main thread and pump messages while they wait, as a
// component's thread does.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "file_download_manager.h"
#include "http_test_server.h"
#include "test_paths.h"

namespace fetch_test {

// The plain HTTP body cap the test programs run with.
constexpr uint64_t kTestBodyCap = 1 << 20;

qorvin::testing::HttpTestServer& Server();
std::string Url(const std::string& path);
// tp.zip holding the stand-in download_interface.dll; its SHA-256 is in the settings.
const std::string& PackageBytes();

qorvin::testing::HttpResponse Answer(int status, std::string body);
// A body sent in pieces of `piece` bytes every `delayMs`.
qorvin::testing::HttpResponse Slow(std::string body, unsigned piece, unsigned delayMs);
std::string Bytes(size_t n, unsigned seed);

std::string Narrow(const std::wstring& text);   // the thread's ANSI code page
std::wstring Wide(const std::string& text);

// Pumps the thread's messages until `done` holds or the time is up; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000);
void PumpFor(DWORD ms);

// Records every notification; `hook` (optional) runs inside the notification.
class Recorder : public FileDownloadEvent {
 public:
  void OnDownloadEvent(FileDownloadInfo* info) override;
  // The last notification for `url` with status 2 or 6, or null.
  const FileDownloadInfo* Final(const std::string& url) const;
  int Count(const std::string& url, int status = -1) const;
  bool WaitFinal(const std::string& url, DWORD timeoutMs = 30000);

  std::vector<FileDownloadInfo> events;
  std::function<void(const FileDownloadInfo&)> hook;
};

// Queues a request through the facade.
void Download(Recorder* event, const std::string& url, const std::string& savePath, int type);

// Registry values and folders the engine searches for the download library.
void SetRegistryText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value);
void ClearLibraryCandidates();  // removes the co-maker's keys and the unpacked package folder
std::wstring LocalAppData();

// A copy of a download library in a folder of its own, announced through HKCU's
// "Software\Brambleworks\DS\Ver1" file_path. The folder goes away with the object, so the
// engine's remembered folder stops existing and the next search finds the next install.
class LibraryInstall {
 public:
  explicit LibraryInstall(const std::wstring& sourceDll);
  ~LibraryInstall();
  bool ok() const { return ok_; }
  std::wstring DllPath() const { return dir_ / L"download_interface.dll"; }
  const std::wstring& folder() const { return dir_.path(); }

 private:
  qorvin::testing::ScratchDir dir_{L"dlib"};
  bool ok_ = false;
};

}  // namespace fetch_test
