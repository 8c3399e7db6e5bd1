// The download engine's public face, exported by Fetchor.dll: the request record, the
// notification record and callback class, and the static facade CFileDownloadManager.
//
// Two kinds of request exist: plain HTTP downloads (type 2), which the engine performs itself on
// a worker thread into memory and then into a file, one at a time; and library downloads
// (type 0), handed to the outside download library download_interface.dll, polled every 300 ms
// and run at most three at a time. Requests are identified by their URL.
//
// Threads: every facade call, and every OnDownloadEvent the engine makes, happens on the thread
// that first used the manager; that thread owns the engine's hidden window and must pump
// window messages (as a component's STA thread does).
//
// ABI: the classes use the C++ ABI of the compiler that builds Fetchor.dll (mingw-w64 g++), and
// std::string crosses the DLL boundary; the components that link Fetchor.dll are built with the
// same compiler and runtime (their heap is msvcrt's, as Fetchor's is).
#pragma once

#include <cstdint>
#include <string>

#if defined(FETCHOR_BUILDING_DLL)
#define FETCHOR_API __declspec(dllexport)
#else
#define FETCHOR_API __declspec(dllimport)
#endif

namespace qorvin::fetchor {

// FileDownloadSetting::type of a plain HTTP download.
inline constexpr int32_t kPlainHttpDownload = 2;
// FileDownloadInfo::status.
inline constexpr int32_t kStatusDownloading = 1;
inline constexpr int32_t kStatusCompleted = 2;
inline constexpr int32_t kStatusFailed = 6;

}  // namespace qorvin::fetchor

// A request, filled by the caller and read once by DownloadFile; the caller may destroy it
// right after the call. Narrow strings are in the ANSI code page.
struct FileDownloadSetting {
  std::string url;        // source URL; also the key of the request
  int32_t type = 0;       // kPlainHttpDownload; anything else = library download
  int32_t reserved1 = 0;  // not read by the engine (its own package request sets 1 and 0)
  int32_t reserved2 = 0;
  std::string savePath;   // full path of the target file; may be empty
};

// One notification; valid only during OnDownloadEvent.
struct FileDownloadInfo {
  std::string url;
  int32_t fileSize = 0;       // library: total size; plain HTTP: bytes received (0 on failure)
  int32_t completedSize = 0;  // bytes done
  float speed = 0.0f;         // average since the task started, bytes per millisecond
  int32_t status = 0;         // kStatusDownloading, kStatusCompleted or kStatusFailed
  std::string result;         // status 2: the stored file's path, or for a plain HTTP request
                              // with an empty savePath the downloaded bytes; else empty
};

// The caller's callback. The caller owns the object; it must stay alive until its download has
// ended (status 2 or 6, or the download was cancelled).
class FileDownloadEvent {
 public:
  virtual void OnDownloadEvent(FileDownloadInfo* info) = 0;

 protected:
  ~FileDownloadEvent() = default;  // never deleted through the engine
};

class FETCHOR_API CFileDownloadManager {
 public:
  // Queues a request (ignored while a task with the same URL is active). Always 0.
  static int DownloadFile(FileDownloadEvent* event, FileDownloadSetting* setting);
  // Cancel the first task with this URL / pause or resume the running library tasks with it.
  static int CancelDownloadFile(const char* url);
  static int PauseDownloadFile(const char* url);
  static int ContinueDownloadFile(const char* url);
  // Stops everything: library tasks are stopped and deleted, both queues emptied.
  static int Uninit();
  // The download folder (roaming application data + "\Nimbra\"), ANSI, computed once.
  static const std::string& GetDownloadTempPath();
  // Whether the download library is known or can be found; remembers its folder.
  static bool HasDownloadLib();
  // Fetches and unpacks the library package; `event` (may be null) also receives the package
  // download's notifications.
  static void PrepareDownloadLib(FileDownloadEvent* event);
  // Remembered, and handed to the library unchanged whenever it is (or gets) loaded.
  static void SetDownloadSpeedLimit(unsigned long limit);
  static void SetUploadSpeedLimit(unsigned long limit);

  // Set by the first DownloadFile; until then cancel, pause, continue and Uninit do nothing.
  static bool bLoaded;
};
