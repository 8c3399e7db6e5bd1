// IconDownloader: the process-wide icon worker of the game box core. Requests (hall, game,
// optional icon URL) are queued under a lock and counted on a semaphore; one worker thread takes
// a copy of the queue on every wake-up and, for each request, makes sure "1.png" or "2.jpg" is
// in the game's folder below the game data root (downloading them when neither is), then tells
// the core's hidden window with the synchronous message 1025 and drops the request. A request
// whose icon cannot be fetched stays queued and is tried again at the next wake-up, three tries
// in all; then it is dropped, so no request stays queued for ever. A request with nothing to
// fetch (no http or https URL, or a game id that is no safe folder name) is dropped at once.
//
// Downloads are outside data: only http and https URLs are fetched, a file that is larger than
// the image kit's bound or does not decode as a picture is deleted, and game ids must be safe
// folder names.
// Stop ends the worker in order: an icon already in place still gets its message (delivered
// while Stop waits), a download in progress is aborted, and no thread is left running. Stop
// waits three seconds at most: a worker stuck in a download that cannot be aborted is left to
// end on its own (the object must then outlive it, as the process-wide one does), and Start
// refuses to start a second worker beside it.
//
// Threads: Queue runs on any thread; the worker talks to the core only through message 1025.
// lock_ guards queue_ and the fields that Start and Stop change.
#pragma once

#include <windows.h>

#include <deque>
#include <mutex>
#include <string>

#include "game_manager.h"

namespace qorvin {

inline constexpr UINT kIconReadyMessage = WM_USER + 1;  // 1025

class IconDownloader final : public GameLibraryServices::IconQueue {
 public:
  // The content path of a numeric game id (MakeGamePath).
  using PathMaker = std::string (*)(const std::wstring& game_id);
  // Fetches url into file (the system URL-to-file download by default); S_OK on success. The
  // callback lets a long download end early: it returns true when the fetch should stop.
  using Fetcher = HRESULT (*)(const std::wstring& url, const std::wstring& file, bool (*stop)(void*), void* context);

  struct Config {
    HWND core_window = nullptr;        // receives message 1025
    std::wstring game_data_root;       // without trailing backslash
    PathMaker make_path = nullptr;
    Fetcher fetch = nullptr;           // null: URLDownloadToFileW
    std::wstring picture_server;       // "http://host[:port]" of the picture server
    std::wstring minigame_server;      // the co-maker's mini-game server
    std::wstring emulator_server;      // the emulator resource server
  };

  struct Request {
    LONG hall_id = 0;
    std::wstring game_id;
    std::wstring url;
    int attempts = 0;  // failed tries so far (the worker's count, under lock_)
  };

  static IconDownloader& Instance();

  IconDownloader() = default;
  ~IconDownloader();
  IconDownloader(const IconDownloader&) = delete;
  IconDownloader& operator=(const IconDownloader&) = delete;

  // Starts the worker (INIT). A second start while running does nothing; false when the
  // worker cannot start, or a worker that Stop left behind still runs.
  bool Start(const Config& config);
  // Ends the worker (UNINIT), waiting three seconds at most; requests still queued stay queued.
  // Call on the thread that owns core_window, which may be sent message 1025 while this waits.
  void Stop() noexcept;

  // IconQueue: hall 1000005 is ignored; at_front puts the request first.
  void QueueIcon(LONG hall_id, const std::wstring& game_id, const std::wstring& url, bool at_front) noexcept override;

  // The URLs of "1.png" and "2.jpg" for a request ("" where there is none).
  static void IconUrls(const Config& config, const Request& request, std::wstring* png, std::wstring* jpg);

  // The icon file of a game in place: "1.png" if it exists, else "2.jpg", else "".
  static std::wstring IconFile(const std::wstring& game_data_root, const std::wstring& game_id);

  size_t queued() const;

 private:
  void Run() noexcept;
  static DWORD WINAPI ThreadEntry(void* self);
  enum class Outcome { kPresent, kFailed, kRefused };
  Outcome EnsureIcon(const Config& config, const Request& request) noexcept;
  static bool StopRequested(void* self);

  mutable std::mutex lock_;
  std::deque<Request> queue_;  // guarded by lock_
  Config config_;              // set by Start before the worker runs, read by it
  HANDLE semaphore_ = nullptr;
  HANDLE worker_ = nullptr;  // the worker thread while it runs
  volatile LONG stopping_ = 0;
};

}  // namespace qorvin
