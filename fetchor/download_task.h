// One accepted download request as the engine tracks it in its queues.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file_download_manager.h"
#include "http_transfer.h"

class FileDownloadEvent;

namespace qorvin::fetchor {

enum TaskKind : int {
  kLibraryWaiting = 0,   // library download not yet handed over
  kLibraryHandedOver = 1,
  kPlainHttp = kPlainHttpDownload,
};

enum TaskStatus : int {
  kWaiting = 0,
  kDownloading = kStatusDownloading,
  kCompleted = kStatusCompleted,
  kCancelled = 3,
  kPaused = 4,
  kResumeRequested = 5,
  kFailed = kStatusFailed,
};

struct DownloadTask {
  uint32_t libraryTaskId = 0;  // 0 when none
  int kind = kLibraryWaiting;
  int status = kWaiting;
  DWORD startTime = 0;         // GetTickCount
  std::string url;             // ANSI, the request's key
  std::string savePath;        // ANSI; the stored file's path once a library task finished
  FileDownloadEvent* event = nullptr;  // the caller's; may be null
  // Plain HTTP: shared with the worker thread while it runs (see http_transfer.h).
  std::shared_ptr<HttpTransfer> transfer;
  bool transferRunning = false;
  // Set while the task is polled, so that an event handler that pumps messages cannot have it
  // polled or removed again underneath.
  bool busy = false;

  bool Ended() const {
    return status == kCompleted || status == kCancelled || status == kFailed;
  }
};

}  // namespace qorvin::fetchor
