// The flash game window's own icon downloader, a copy of the game box's: requests (hall, game,
// optional icon URL) are queued under a lock and counted on a semaphore; one worker thread,
// started on first use, takes a copy of the queue on every wake-up and makes sure
// "<relate folder>\<game id>.png" or ".jpg" is in place, fetching it from the picture servers
// when neither is; a request whose icon is in place is reported to the owner's window with
// message 1025 (WM_USER + 1) and dropped, one whose icon cannot be fetched stays queued for the
// next wake-up.
//
// Downloads are outside data: only http URLs are fetched, into a partial file that becomes the
// icon only when it is a PNG or JPEG picture of at most 1 MiB; game ids must be decimal digits.
// The report is posted (lParam: a heap copy of the game id the window deletes), so stopping the
// worker from the window's thread never waits on that thread.
//
// Threads: Queue and Stop run on the owner's thread; lock_ guards queue_.
#pragma once

#include <windows.h>

#include <deque>
#include <mutex>
#include <string>

namespace qorvin::flash {

constexpr UINT kIconReadyMessage = WM_USER + 1;  // 1025; lParam: std::wstring* game id (delete it)

class CFlashIconDownloader {
 public:
  struct Servers {
    std::wstring picture;   // "http://host[:port]" of the picture server
    std::wstring minigame;  // the co-maker's mini-game server
    std::wstring emulator;  // the emulator resource server
  };
  struct Request {
    LONG hall = 0;
    std::wstring game;
    std::wstring url;
  };

  CFlashIconDownloader() = default;
  ~CFlashIconDownloader() { Stop(); }
  CFlashIconDownloader(const CFlashIconDownloader&) = delete;
  CFlashIconDownloader& operator=(const CFlashIconDownloader&) = delete;

  // Queues a request (at the front when `atFront`); starts the worker on first use, reporting
  // to `window` and keeping icons in `relateFolder`. Hall 1000005 and unsafe ids are ignored.
  void Queue(HWND window, const std::wstring& relateFolder, const Servers& servers, const Request& request,
             bool atFront) noexcept;
  // Ends the worker (an icon fetch in progress is waited for); queued requests are dropped.
  void Stop() noexcept;

  // The URLs of the ".png" and ".jpg" icon for a request ("" where there is none).
  static void IconUrls(const Servers& servers, const Request& request, std::wstring* png, std::wstring* jpg);

 private:
  static DWORD WINAPI ThreadEntry(void* self);
  void Run() noexcept;
  bool EnsureIcon(const Request& request) noexcept;

  std::mutex lock_;
  std::deque<Request> queue_;  // guarded by lock_
  HWND window_ = nullptr;      // set before the worker starts
  std::wstring folder_;
  Servers servers_;
  HANDLE semaphore_ = nullptr;
  HANDLE worker_ = nullptr;
  volatile LONG stopping_ = 0;
};

}  // namespace qorvin::flash
