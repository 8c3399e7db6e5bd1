// Fetchor.dll's exports: the static facade CFileDownloadManager over the process-wide
// CFileDownloader. Each method is an exception firewall; the engine reports failures through
// notifications, never through the facade's results.
#include <windows.h>

#include "file_download_manager.h"
#include "file_downloader.h"

using qorvin::fetchor::CFileDownloader;

bool CFileDownloadManager::bLoaded = false;

int CFileDownloadManager::DownloadFile(FileDownloadEvent* event, FileDownloadSetting* setting) {
  try {
    bLoaded = true;
    if (setting) CFileDownloader::Instance().DownloadFile(event, *setting);
  } catch (...) {
  }
  return 0;
}

int CFileDownloadManager::CancelDownloadFile(const char* url) {
  try {
    if (bLoaded && url) CFileDownloader::Instance().CancelDownloadFile(url);
  } catch (...) {
  }
  return 0;
}

int CFileDownloadManager::PauseDownloadFile(const char* url) {
  try {
    if (bLoaded && url) CFileDownloader::Instance().PauseDownloadFile(url);
  } catch (...) {
  }
  return 0;
}

int CFileDownloadManager::ContinueDownloadFile(const char* url) {
  try {
    if (bLoaded && url) CFileDownloader::Instance().ContinueDownloadFile(url);
  } catch (...) {
  }
  return 0;
}

int CFileDownloadManager::Uninit() {
  try {
    if (bLoaded) CFileDownloader::Instance().Uninit();
  } catch (...) {
  }
  return 0;
}

const std::string& CFileDownloadManager::GetDownloadTempPath() {
  static const std::string empty;
  try {
    return CFileDownloader::Instance().DownloadTempPath();
  } catch (...) {
    return empty;
  }
}

bool CFileDownloadManager::HasDownloadLib() {
  try {
    return CFileDownloader::Instance().HasDownloadLib();
  } catch (...) {
    return false;
  }
}

void CFileDownloadManager::PrepareDownloadLib(FileDownloadEvent* event) {
  try {
    CFileDownloader::Instance().PrepareDownloadLib(event);
  } catch (...) {
  }
}

void CFileDownloadManager::SetDownloadSpeedLimit(unsigned long limit) {
  try {
    CFileDownloader::Instance().SetDownloadSpeedLimit(limit);
  } catch (...) {
  }
}

void CFileDownloadManager::SetUploadSpeedLimit(unsigned long limit) {
  try {
    CFileDownloader::Instance().SetUploadSpeedLimit(limit);
  } catch (...) {
  }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // At process exit (reserved != null) the system reclaims everything; only an explicit
  // FreeLibrary needs the engine's window taken down.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) CFileDownloader::ReleaseAtUnload();
  return TRUE;
}
