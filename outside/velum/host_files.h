// What an installer skin needs beyond windows and components, kept small and built on the
// system's own pieces: downloads through the download engine's plain HTTP queue, a SHA-256 check
// of what arrived, unpacking a zip archive with the system's zip helper (every entry confined to
// the target folder), the install's deployment settings by name, and environment expansion.
// The host object offers them to scripts as
//   download(url, file, sha256, fn)  fn(ok, text) once the download has ended; with file "" the
//                                    text is the body, else the stored file's path or why it
//                                    failed. A non-empty sha256 (hex) must match the stored file,
//                                    else the file is deleted and the download fails. Returns
//                                    false (and never calls fn) for a refused request.
//   removeDownload(file)             deletes a file that one of this skin's downloads stored
//   unzip(zip, folder)               "" when every entry was unpacked into folder, else why not
//   deploySetting(name)              the host of a service of [Servers] ("DownloadServer", ...);
//                                    null for any other name (keys and checksums stay inside)
//   expand(text)                     environment variables (%NAME%) expanded
//   fileExists(path)                 whether a file is there
//
// Threads: everything, the download completions included, runs on the skin's UI thread (the
// download engine's window lives on the thread that first used it, and that is this one).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qorvin::velum {

class SkinRuntime;

class HostDownloads {
 public:
  explicit HostDownloads(SkinRuntime* runtime) noexcept;
  ~HostDownloads();
  HostDownloads(const HostDownloads&) = delete;
  HostDownloads& operator=(const HostDownloads&) = delete;

  // Queues a plain HTTP download; `function` (AddRef'ed here) is called with (ok, text) when it
  // ends. Returns "" or why the request was refused.
  std::wstring Start(const std::wstring& url, const std::wstring& file, const std::wstring& sha256,
                     IDispatch* function);
  // Deletes `file` when a download of this skin stored it; false otherwise.
  bool Remove(const std::wstring& file);
  // Cancels what is still running; no function is called afterwards.
  void CancelAll() noexcept;

 private:
  class Request;
  void Finished(Request* request, bool ok, const std::wstring& text) noexcept;

  SkinRuntime* runtime_;  // null once cancelled
  std::vector<std::unique_ptr<Request>> requests_;
  std::set<std::wstring> stored_;  // files our downloads wrote, lower case
};

// Unpacks `zip` into `folder` (a plain full path that is not a drive root). Returns "" or why not.
std::wstring UnzipInto(const std::wstring& zip, const std::wstring& folder);

// The deployment value of that name (the keys of deploy_settings.h without their section).
bool DeploySettingByName(const std::wstring& name, std::wstring* value);

std::wstring ExpandEnvironment(const std::wstring& text);

}  // namespace qorvin::velum
