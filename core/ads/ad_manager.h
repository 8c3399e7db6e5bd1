// CAdManager: the rotating main advertisements of the game box. It fetches the advertisement
// task (an XML document) from the advertisement service and again every "check_hour" hours,
// downloads the advertisement container and the pictures of the items that have not expired,
// converts pictures that are not PNG into PNG with the image kit, and tells the skin which picture
// to show next ("ShowNextMainAd" with 0 and the picture's path, or -1 when none can be shown)
// every "turn_playsec" seconds. Failed fetches are retried on the task's own schedule.
//
// What the service sends is outside data: only http and https URLs are downloaded or opened,
// every local file name is the URL's last segment and must be a plain file name in the
// download folder, and a picture larger than the image kit's bound is deleted unread.
//
// Threads: the core's UI thread only (its timer window and the download engine's callbacks).
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "file_download_manager.h"
#include "timer_window.h"
#include "zkdata_ref.h"

namespace qorvin {

class CAdManager final : public FileDownloadEvent {
 public:
  static constexpr UINT_PTR kTimerFetch = 1001;
  static constexpr UINT_PTR kTimerRetry = 1002;
  static constexpr UINT_PTR kTimerRotate = 1003;

  using RaiseFn = void (*)(void* owner, const wchar_t* event, const VARIANT* p1, const VARIANT* p2);
  using DownloadFn = int (*)(FileDownloadEvent* event, FileDownloadSetting* setting);
  // Opens a click URL (ShellExecute "open" with a shown window unless a test replaces it).
  using OpenFn = void (*)(const std::wstring& url);

  struct Config {
    std::string task_url;        // the advertisement task document
    std::string temp_folder;     // the download engine's folder; the advertisements' own folder is below it
    std::string container_path;  // local copy of the advertisement container
    const ZkDataModule* module = nullptr;  // decodes the task (not owned)
    DownloadFn download = &CFileDownloadManager::DownloadFile;
    OpenFn open = nullptr;
    bool timers = true;  // false: no window (tests drive the steps themselves)
    // Tests: the timers go here instead of to a window, and the test fires them with OnTimer.
    TimerSink* timer_sink = nullptr;
  };

  struct Resource {
    std::string url;
    std::string path;  // empty until downloaded
  };

  struct Item {
    std::string index, ver;
    int64_t expiry = -1;
    Resource main;
    std::string click_url;
    std::vector<Resource> extra;
  };

  // The manager raises its events through raise(owner, ...); window creation starts the fetch.
  CAdManager(const Config& config, RaiseFn raise, void* owner);
  ~CAdManager();  // stops the timers and the downloads that would call back
  CAdManager(const CAdManager&) = delete;
  CAdManager& operator=(const CAdManager&) = delete;

  void FetchTask();
  // Reads a fetched task document (false when it does not decode) and starts its downloads.
  bool HandleTask(const std::string& document);
  void ShowNext();
  void OnTimer(UINT_PTR id);

  // ONMAINADCLICK: opens the current advertisement's click URL when it is http or https.
  void Click();
  // The container path once that file exists, else "".
  std::wstring ContainerPath() const;
  // The current advertisement's first extra resource once that file exists, else "".
  std::wstring BigViewPath() const;

  // FileDownloadEvent.
  void OnDownloadEvent(FileDownloadInfo* info) override;

  // "deltime" text to seconds since 1970 (local time), -1 when it is not "YYYY-MM-DD hh:mm:ss"
  // or before 1970.
  static int64_t ParseExpiry(const std::string& text);

  const std::vector<Item>& items() const noexcept { return items_; }
  int current() const noexcept { return current_; }
  int retries() const noexcept { return retries_; }
  int check_hours() const noexcept { return checkHours_; }

 private:
  void Download(const std::string& url, const std::string& save_path);
  void OnResource(const std::string& url);
  // Where the download of `url` lands: the main picture's or an extra resource's path.
  std::string LocalPathFor(const std::string& url, bool main) const;
  static void TimerThunk(void* self, UINT_PTR id);

  Config config_;
  RaiseFn raise_;
  void* owner_;
  TimerWindow window_;
  TimerSink* timers_ = &window_;
  std::string containerUrl_;
  int retries_ = 3;
  int retrySeconds_ = 10;
  int checkHours_ = -1;
  int retryCount_ = 0;
  int turnSeconds_ = 0;
  int current_ = -1;
  std::vector<Item> items_;
  std::set<std::string> running_;  // URLs of downloads that may still call back
};

}  // namespace qorvin
