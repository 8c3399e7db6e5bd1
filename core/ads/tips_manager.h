// CTipsManager: the occasional tips of the game box. It fetches a small XML document from the
// dynamic content service (five minutes after start, then every "next" seconds, with "retrys"
// retries "retrysec" seconds apart over the whole process), and raises "Tips" to the skin with a
// Tabrix object of the tip's placement and page once per tip id: the ids already shown (the 16
// newest) are kept in "Tips.cfg", UTF-16LE text "|id|id..." ending with a zero character,
// written atomically. A tip whose page is not an http or https URL is not shown.
//
// Threads: the core's UI thread only (its timer window and the download engine's callbacks).
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "file_download_manager.h"
#include "script_data_loader.h"
#include "timer_window.h"
#include "zkdata_ref.h"

namespace qorvin {

class CTipsManager final : public FileDownloadEvent {
 public:
  static constexpr UINT_PTR kTimerFetch = 1000;
  static constexpr UINT_PTR kTimerRetry = 2000;
  static constexpr size_t kMaxShownIds = 16;

  using RaiseFn = void (*)(void* owner, const wchar_t* event, const VARIANT* p1, const VARIANT* p2);
  using DownloadFn = int (*)(FileDownloadEvent* event, FileDownloadSetting* setting);

  struct Config {
    std::wstring url;        // ".../pc_lumora_tips.fcg?v=<version>&p=<peer id>"
    std::wstring tips_file;  // "...\Qorvinia\Config\Tips.cfg"
    const ZkDataModule* module = nullptr;  // decodes the document (not owned)
    ScriptDataLoader* loader = nullptr;    // makes the "Tips" object (not owned)
    DownloadFn download = &CFileDownloadManager::DownloadFile;
    bool timers = true;  // false: no window (tests drive the steps themselves)
    UINT first_fetch_ms = 300000;  // the first fetch after INIT
    // Tests: the timers go here instead of to a window, and the test fires them with OnTimer.
    TimerSink* timer_sink = nullptr;
  };

  CTipsManager() = default;
  ~CTipsManager();
  CTipsManager(const CTipsManager&) = delete;
  CTipsManager& operator=(const CTipsManager&) = delete;

  // INIT: window, folders of the tips file, the shown ids, and the first fetch in five minutes.
  void Init(const Config& config, RaiseFn raise, void* owner);
  // UNINIT: the timers and the window go; downloads still running are cancelled.
  void Stop() noexcept;

  void Fetch();
  // Reads a fetched document; false when it does not decode.
  bool HandleDocument(const std::string& document);
  void OnTimer(UINT_PTR id);
  void OnDownloadEvent(FileDownloadInfo* info) override;

  const std::deque<LONG>& shown() const noexcept { return shown_; }
  int retries() const noexcept { return retries_; }
  int retry_seconds() const noexcept { return retrySeconds_; }
  int next_seconds() const noexcept { return nextSeconds_; }

  // The shown ids as the tips file holds them ("|9|7|3").
  static std::wstring FormatIds(const std::deque<LONG>& ids);
  // The positive ids of a tips file's text (at most 16; a text of 260 characters or more gives none).
  static std::deque<LONG> ParseIds(const std::wstring& text);

 private:
  void LoadShown();
  void SaveShown();
  static void TimerThunk(void* self, UINT_PTR id);

  Config config_;
  RaiseFn raise_ = nullptr;
  void* owner_ = nullptr;
  TimerWindow window_;
  TimerSink* timers_ = &window_;
  int retrySeconds_ = 300;
  int retries_ = 3;
  int retryCount_ = 0;  // over the whole process, never reset
  int nextSeconds_ = 10800;
  std::deque<LONG> shown_;  // newest first
  std::string running_;     // URL of the fetch that may still call back
};

}  // namespace qorvin
