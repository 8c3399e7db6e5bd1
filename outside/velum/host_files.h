// What an installer skin needs beyond windows and components, kept small and built on the
// system's own pieces: plain HTTP downloads with the download engine's transfer (WinINet, the
// whole body read before anything is stored), a SHA-256 check of what arrived, unpacking a zip
// archive with the system's zip helper (every entry confined to the target folder), the
// install's deployment settings by name, and environment expansion.
// The host object offers them to scripts as
//   download(url, file, sha256, fn[, progress])
//                                    fn(ok, text) once the download has ended; with file "" the
//                                    text is the body, else the stored file's path or why it
//                                    failed. A non-empty sha256 (hex) must match the stored file,
//                                    else the file is deleted and the download fails. Returns
//                                    false (and never calls fn) for a refused request. The
//                                    optional progress(bytes, total) is called while the body
//                                    arrives, whenever more has come (at most ten times a
//                                    second, and once more before fn): the bytes so far and the
//                                    server's Content-Length, -1 when it announced none.
//                                    When the install pins a document key, a body (file "") is
//                                    handed over only with a valid signature served beside it
//                                    ("<url>.sig"); else fn(false, why).
//   removeDownload(file)             deletes a file that one of this skin's downloads stored
//   unzip(zip, folder)               "" when every entry was unpacked into folder, else why not
//   deploySetting(name)              the host of a service of [Servers] ("DownloadServer", ...);
//                                    null for any other name (keys and checksums stay inside)
//   expand(text)                     environment variables (%NAME%) expanded
//   fileExists(path)                 whether a file is there
//
// Threads: every script call, the progress and the completions, runs on the skin's UI thread.
// Each transfer runs on a worker thread of its own, which only fills its transfer record
// (fetchor's HttpTransfer: the body and the progress counters) and posts its end to the
// downloads' message-only window; that window's timer reads the counters for progress.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "window_impl.h"

namespace qorvin::velum {

class SkinRuntime;

class HostDownloads : public WindowImpl<HostDownloads> {
 public:
  explicit HostDownloads(SkinRuntime* runtime) noexcept;
  ~HostDownloads();
  HostDownloads(const HostDownloads&) = delete;
  HostDownloads& operator=(const HostDownloads&) = delete;

  // Starts a plain HTTP download; `function` (AddRef'ed here) is called with (ok, text) when it
  // ends, `progress` (optional, AddRef'ed) with (bytes, total) while it runs. Returns "" or why
  // the request was refused.
  std::wstring Start(const std::wstring& url, const std::wstring& file, const std::wstring& sha256,
                     IDispatch* function, IDispatch* progress);
  // Deletes `file` when a download of this skin stored it; false otherwise.
  bool Remove(const std::wstring& file);
  // Cancels what is still running; no function is called afterwards.
  void CancelAll() noexcept;

 private:
  class Request;
  // The message window's procedure (window_impl.h).
  friend class WindowImpl<HostDownloads>;
  LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnFinalMessage(HWND) noexcept { window_ = nullptr; }
  bool EnsureWindow() noexcept;
  void OnTransferEnded(uint32_t id, bool opened) noexcept;
  void ReportProgress(uint32_t id) noexcept;
  void OnProgressTimer() noexcept;
  Request* Find(uint32_t id) noexcept;
  void Finished(uint32_t id, bool ok, const std::wstring& text) noexcept;

  SkinRuntime* runtime_;  // null once cancelled
  HWND window_ = nullptr;  // message-only: transfer ends and the progress timer
  uint32_t nextId_ = 1;
  std::vector<std::unique_ptr<Request>> requests_;
  std::set<std::wstring> stored_;  // files our downloads wrote, lower case
};

// Unpacks `zip` into `folder` (a plain full path that is not a drive root). Returns "" or why not.
std::wstring UnzipInto(const std::wstring& zip, const std::wstring& folder);

// The deployment value of that name (the keys of deploy_settings.h without their section).
bool DeploySettingByName(const std::wstring& name, std::wstring* value);

std::wstring ExpandEnvironment(const std::wstring& text);

}  // namespace qorvin::velum
