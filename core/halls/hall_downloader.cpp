// The hall module downloader (see hall_downloader.h).
#include "hall_downloader.h"

#include <shellapi.h>

#include <algorithm>

#include "confined_path.h"
#include "deploy_settings.h"
#include "code_admission.h"
#include "download_place.h"
#include "hall_manager.h"
#include "text_convert.h"
#include "variant_holders.h"
#include "unique_handle.h"

namespace qorvin::halls {

namespace {

// Deployment settings: [HallInstallerSha256] <hall id>=<hex>.
constexpr wchar_t kInstallerSumSection[] = L"HallInstallerSha256";

// ERROR_INVALID_IMAGE_HASH: "the hash for the image cannot be found in the system catalogs".
constexpr LONG kErrorInvalidImageHash = 577;

}  // namespace

CGameHallDownloader::CGameHallDownloader(HallManager* holder, HallHost* owner) noexcept
    : holder_(holder), owner_(owner) {}

CGameHallDownloader::~CGameHallDownloader() {
  // The engine must not call a destroyed callback.
  if (jobHallId_ > 0 && !url_.empty()) CFileDownloadManager::CancelDownloadFile(url_.c_str());
}

void CGameHallDownloader::Raise(LONG status, const VARIANT* detail) noexcept {
  unique_variant code;
  code.set_i4(status);
  owner_->RaiseHallEvent(L"GameHallDownloadStatus", code.get(), detail);
}

bool CGameHallDownloader::Install(const HallInfo& hall, const std::wstring& argv, bool startAfterInstall) {
  if (jobHallId_ > 0) return false;
  jobHallId_ = hall.id;
  startAfterInstall_ = startAfterInstall;
  hallName_ = hall.hallname;
  downloadUrl_ = hall.downurl;
  arguments_ = argv;
  // The hall list's checksum wins; the install's deployment settings may give one per hall.
  sha256_ = !hall.sha256.empty() ? hall.sha256 : deploy::IdSetting(kInstallerSumSection, std::to_wstring(hall.id));
  url_ = ToAnsi(downloadUrl_);
  FileDownloadSetting setting;
  setting.url = url_;
  setting.type = 0;  // the download library
  // The installer lands in the hall installers' own folder under a name the box makes, never
  // where the server's name for it would put it.
  installerPath_ = trust::PlaceDownload(FromAnsi(CFileDownloadManager::GetDownloadTempPath()),
                                        trust::DownloadKind::kHallInstaller, url_, L".exe");
  setting.savePath = ToAnsi(installerPath_);
  if (FromAnsi(setting.savePath) != installerPath_) setting.savePath.clear();
  setting.reserved1 = 1;
  setting.reserved2 = 0;
  if (!url_.empty() && !setting.savePath.empty()) CFileDownloadManager::DownloadFile(this, &setting);
  Raise(kDownloadStarted);
  if (url_.empty() || setting.savePath.empty()) {
    // Nothing to download: the engine would never answer, so the job fails at once.
    Raise(kDownloadFailed);
    jobHallId_ = -1;
  }
  return true;
}

void CGameHallDownloader::OnDownloadEvent(FileDownloadInfo* info) {
  if (!info || jobHallId_ <= 0 || info->url != url_) return;
  switch (info->status) {
    case 1:
      RaiseProgress(*info);
      break;
    case 2:
      Raise(kDownloaded);
      RunInstaller(FromAnsi(info->result));
      Raise(kInstallerEnded);
      Finish();
      break;
    case 6:
      Raise(kDownloadFailed);
      jobHallId_ = -1;
      break;
    default:
      break;
  }
}

void CGameHallDownloader::RaiseProgress(const FileDownloadInfo& info) noexcept {
  LONG percent = 0;
  if (info.fileSize >= 1) {
    const int64_t done = std::max<int64_t>(0, info.completedSize);
    percent = static_cast<LONG>(std::min<int64_t>(100, done * 100 / info.fileSize));
  }
  ZkDataRef progress = holder_->module() ? ZkDataRef::Create(*holder_->module()) : ZkDataRef();
  if (!progress) return;
  (void)progress.Item("Speed").SetInt(static_cast<int32_t>(info.speed));
  (void)progress.Item("Per").SetInt(static_cast<int32_t>(percent));
  (void)progress.Item("HallName").SetText(hallName_.c_str());
  unique_variant object;
  if (owner_->ToScript(progress, object.put())) Raise(kProgress, object.get());
}

void CGameHallDownloader::RunInstaller(const std::wstring& file) {
  lastInstaller_ = file;
  unique_variant error;
  // Downloaded code runs only when it is the installer the hall list names, from where the box
  // put it.
  const std::wstring ownFolder = trust::DownloadFolder(FromAnsi(CFileDownloadManager::GetDownloadTempPath()),
                                                       trust::DownloadKind::kHallInstaller);
  const bool placed = !file.empty() && IsPathInside(file, ownFolder);
  // The hall list's or the settings' checksum when there is one, else a pinned publisher's
  // signature. A file that differs from its checksum goes; one refused for want of a trusted
  // signature stays, for a later decision.
  const trust::Admission admission =
      placed ? trust::AdmitCode(file, {{trust::DigestKind::kSha256, ToAnsi(sha256_)}}) : trust::Admission{};
  if (!admission.admitted) {
    if (placed && admission.mismatch) DeleteFileW(file.c_str());
    error.set_i4(placed ? static_cast<int32_t>(admission.error) : kErrorInvalidImageHash);
    Raise(kInstallerNotRun, error.get());
    return;
  }
  const std::wstring folder = holder_->program_folder();
  SHELLEXECUTEINFOW run{};
  run.cbSize = sizeof run;
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  run.lpVerb = L"open";
  run.lpFile = file.c_str();
  run.lpParameters = L"/S /Src=Qorvinia";
  run.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  run.nShow = SW_HIDE;
  if (!ShellExecuteExW(&run)) {
    error.set_i4(static_cast<LONG>(GetLastError()));
    Raise(kInstallerNotRun, error.get());
    return;
  }
  const unique_handle process(run.hProcess);
  if (!process) return;
  if (WaitForSingleObject(process.get(), installerTimeoutMs_) == WAIT_TIMEOUT) {
    // A hung installer must not freeze the box for ever.
    TerminateProcess(process.get(), ERROR_TIMEOUT);
    WaitForSingleObject(process.get(), 5000);
    error.set_i4(ERROR_TIMEOUT);
    Raise(kInstallerNotRun, error.get());
  }
}

void CGameHallDownloader::Finish() {
  const LONG hall = jobHallId_;
  jobHallId_ = -1;
  url_.clear();
  if (startAfterInstall_) (void)holder_->Start(hall, arguments_);
}

}  // namespace qorvin::halls
