// CGameHallDownloader: installs a hall whose program is missing. It downloads the hall's
// installer from the hall list's "downurl" with the download engine, reports every step to the
// skin as "GameHallDownloadStatus", runs the installer silently ("/S /Src=Qorvinia") from the
// program folder and waits for it, then starts the hall with the arguments of the first start
// attempt. The installer lands in the hall installers' own download folder under a name the box
// makes. It is code from the network: it runs only when its SHA-256 equals the one the hall list
// gives for the hall (its "sha256" element) or, when the list gives none, the one the install's
// deployment settings give for that hall id ([HallInstallerSha256] in Deploy.ini), or, with
// neither, when it is signed by a publisher the install pins. Otherwise the run is reported as
// failed (status 6 with ERROR_INVALID_IMAGE_HASH, 577); a file that differs from its checksum is
// deleted, an unsigned one is kept. The wait is bounded: an installer that has not ended in time
// is ended and reported with ERROR_TIMEOUT.
//
// Threads: everything runs on the core's UI thread (the skin's calls, and the download engine's
// notifications, which the engine makes on the thread that first used it).
#pragma once

#include <windows.h>

#include <string>

#include "file_download_manager.h"
#include "hall_list.h"

namespace qorvin::halls {

class HallHost;
class HallManager;

class CGameHallDownloader final : public FileDownloadEvent {
 public:
  // "GameHallDownloadStatus" codes.
  enum Status : LONG {
    kDownloadStarted = 1,
    kProgress = 2,
    kDownloaded = 3,
    kDownloadFailed = 4,
    kInstallerEnded = 5,
    kInstallerNotRun = 6,
  };
  static constexpr DWORD kDefaultInstallerTimeoutMs = 30 * 60 * 1000;

  // holder starts the hall afterwards; owner raises the events. Neither is owned; both outlive
  // this object.
  CGameHallDownloader(HallManager* holder, HallHost* owner) noexcept;
  ~CGameHallDownloader();
  CGameHallDownloader(const CGameHallDownloader&) = delete;
  CGameHallDownloader& operator=(const CGameHallDownloader&) = delete;

  // Starts installing `hall`; refused (false, no event) while another job runs.
  bool Install(const HallInfo& hall, const std::wstring& argv, bool startAfterInstall);

  // FileDownloadEvent: 1 progress, 2 completed, 6 failed; other statuses are ignored.
  void OnDownloadEvent(FileDownloadInfo* info) override;

  LONG job_hall_id() const noexcept { return jobHallId_; }
  void set_installer_timeout(DWORD ms) noexcept { installerTimeoutMs_ = ms; }
  // The downloaded file of the last completed download (run, or deleted when refused).
  const std::wstring& last_installer() const noexcept { return lastInstaller_; }

 private:
  void Raise(LONG status, const VARIANT* detail = nullptr) noexcept;
  void RaiseProgress(const FileDownloadInfo& info) noexcept;
  void RunInstaller(const std::wstring& file);
  void Finish();

  HallManager* holder_;
  HallHost* owner_;
  LONG jobHallId_ = -1;
  bool startAfterInstall_ = false;
  std::wstring hallName_;
  std::wstring downloadUrl_;
  std::wstring arguments_;
  std::wstring sha256_;
  std::wstring lastInstaller_;
  std::wstring installerPath_;  // where the current job's installer lands
  std::string url_;  // the engine's key of the running download (ANSI)
  DWORD installerTimeoutMs_ = kDefaultInstallerTimeoutMs;
};

}  // namespace qorvin::halls
