// CFileDownloader, the single worker object behind the CFileDownloadManager facade: its hidden
// window on the thread that first used it (poll timer 2010 every 300 ms, WM_DOWNLOAD_DONE), the
// library queue with its scheduler, the plain HTTP queue with its one worker at a time, the
// outside library's folder and loaded instance, the speed limits and the package fetch.
//
// Threads: everything here runs on the window's thread (the caller's, which pumps messages);
// there are no locks. The only other thread is the plain HTTP worker, which touches only the
// HttpTransfer it shares with its task and reports by posting WM_DOWNLOAD_DONE.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "download_library.h"
#include "download_task.h"
#include "file_download_manager.h"
#include "window_impl.h"

namespace qorvin::fetchor {

class CFileDownloader : public WindowImpl<CFileDownloader> {
 public:
  // The process-wide object, created on the first call (on the calling thread).
  static CFileDownloader& Instance();
  // Called when the DLL is unloaded by FreeLibrary; frees what is safe to free there.
  static void ReleaseAtUnload();

  void DownloadFile(FileDownloadEvent* event, const FileDownloadSetting& setting);
  void CancelDownloadFile(const char* url);
  void PauseDownloadFile(const char* url);
  void ContinueDownloadFile(const char* url);
  void Uninit();
  const std::string& DownloadTempPath() const { return download_folder_ansi_; }
  bool HasDownloadLib();
  void PrepareDownloadLib(FileDownloadEvent* event);
  void SetDownloadSpeedLimit(unsigned long limit);
  void SetUploadSpeedLimit(unsigned long limit);

 private:
  using TaskPtr = std::shared_ptr<DownloadTask>;
  using Queue = std::vector<TaskPtr>;

  // The engine's own event for the package download.
  class PackageEvent : public FileDownloadEvent {
   public:
    explicit PackageEvent(CFileDownloader* owner) : owner_(owner) {}
    void OnDownloadEvent(FileDownloadInfo* info) override { owner_->OnPackageEvent(info); }

   private:
    CFileDownloader* owner_;
  };

  CFileDownloader();
  ~CFileDownloader();
  void CreateWindowOnThisThread();

  // The engine window's procedure (window_impl.h); nothing escapes into the caller's message loop.
  friend class WindowImpl<CFileDownloader>;
  LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  void OnTimer();
  void OnHttpDone(WPARAM wParam, LPARAM lParam);
  void OnPackageEvent(FileDownloadInfo* info);
  bool UnpackPackage();

  void RunScheduler();
  bool StartLibraryTask(DownloadTask& task);
  bool EnsureLibraryLoaded();
  void StartTimer();
  void StopTimer();
  void RemoveStaleTempFiles(const std::string& url);
  std::wstring FinishedFilePath(const DownloadTask& task, const std::string& fileName) const;

  void AdvanceHttpQueue();

  static void Notify(const DownloadTask& task, int fileSize, int completedSize, float speed,
                     int status, std::string result);
  static float Speed(int64_t bytes, DWORD startTime);

  HWND window_ = nullptr;
  DWORD owner_thread_ = 0;
  Queue library_queue_;
  Queue http_queue_;
  static constexpr int kMaxRunning = 3;
  static constexpr UINT_PTR kPollTimer = 2010;
  static constexpr UINT kPollPeriodMs = 300;
  UINT_PTR timer_id_ = 0;  // kPollTimer while the timer runs
  DownloadLibrary library_;
  std::wstring library_folder_;
  unsigned long download_limit_ = 0;
  unsigned long upload_limit_ = 0;
  bool fetching_package_ = false;
  FileDownloadEvent* package_caller_event_ = nullptr;
  PackageEvent package_event_{this};
  std::wstring download_folder_;  // with a trailing separator
  std::string download_folder_ansi_;
  uint32_t next_transfer_id_ = 1;
};

}  // namespace qorvin::fetchor
