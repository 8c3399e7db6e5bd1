// StoreFolderMover: moves the store folder (where downloaded and installed games live) to a new
// place on a worker thread, in four phases: count the files, copy them, rewrite the old path to
// the new one in the per-game ini files under the game data root, and delete the old folder.
// The skin polls the phase and the copy progress and may cancel.
//
// A move never loses a game. It is refused before anything happens when the two folders are the
// same, one lies inside the other, either is a drive root, the source is not the configured
// store folder or holds a system folder (Windows, the user's profile, the game data root), or the
// destination already holds something. Every copied file is verified (size, and content for
// small files) before the old copy may go; when any copy fails the move stops, reports the
// failure and deletes nothing, so both folders stay. Links and junctions inside the store are
// never entered, copied or deleted through. Folders whose name begins with "." are not copied
// and therefore stay in the old folder; "thumbs.db" (the shell's picture cache) is neither
// copied nor kept. A cancel while counting or copying removes the destination (which the move
// made, since a non-empty one is refused); a cancel later deletes nothing.
//
// Threads: Start, Cancel, Stop and the destructor run on the owner's thread; the worker is the
// only thread that touches the folders. The counts and the phase are atomics the owner reads
// without a lock; the stop signal is a manual-reset event.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qorvin {

class StoreFolderMover {
 public:
  // The phase ("state" of the progress): 0 counting, 1 copying, 2 rewriting paths, 3 done; and
  // two end states of a move that did not happen: refused before it started, or failed while
  // copying (both folders kept, nothing deleted).
  enum Phase : LONG {
    kCounting = 0,
    kCopying = 1,
    kRewriting = 2,
    kDone = 3,
    kRefused = -1,
    kCopyFailed = -2,
  };

  struct Request {
    std::wstring source;          // the folder to move
    std::wstring destination;     // the new folder
    std::wstring configured;      // the configured store folder ("StorePath"); must equal source
    std::wstring game_data_root;  // where the per-game ini files are rewritten
    // Folders no move may take away: the worker refuses a source that is one of them or holds
    // one. Empty entries are ignored.
    std::vector<std::wstring> protected_folders;
  };

  // Called by the worker after each entry it handled (tests pause the worker here).
  using Observer = std::function<void(LONG phase)>;

  StoreFolderMover() = default;
  ~StoreFolderMover();  // stops a running move
  StoreFolderMover(const StoreFolderMover&) = delete;
  StoreFolderMover& operator=(const StoreFolderMover&) = delete;

  // CHANGESTOREPATH: stops a running move (deleting nothing), resets the counts and starts the
  // worker. A refused move still starts and ends at once in kRefused, so the skin sees the
  // answer where it looks for the progress; when the worker cannot start at all the phase is
  // kRefused with its reason too, and Start returns false.
  bool Start(const Request& request);
  // CANCELCHANGEFOLDER: stops the worker; while it was counting or copying, the destination
  // goes too.
  void Cancel();
  // Stops the worker without deleting anything.
  void Stop();

  LONG phase() const noexcept { return phase_.load(); }
  LONG file_count() const noexcept { return fileCount_.load(); }
  LONG copied_count() const noexcept { return copiedCount_.load(); }
  // copied x 1000 / files, 0 while no file is counted.
  LONG copy_progress() const noexcept;
  // Why the last move was refused or failed (English, for the skin's log); empty otherwise.
  std::wstring last_error() const;

  // Set before Start. An observer that waits may wait on stop_signal(), which a Stop or Cancel
  // sets before it waits for the worker.
  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  HANDLE stop_signal() const noexcept { return stop_; }

  // Replaces every whole-prefix occurrence of `from` in `text` by `to`: `from` must be followed
  // by a path separator, the end of the text, or a character that ends a value in an ini file
  // (line end, quote, ';', ','). Matches start only at character boundaries of the thread's
  // ANSI code page. Returns the number of replacements.
  static size_t ReplacePathPrefix(std::string* text, const std::string& from, const std::string& to);

 private:
  struct CopiedFile {
    std::wstring source;
    std::wstring destination;
  };

  static DWORD WINAPI ThreadEntry(void* self);
  void Run() noexcept;
  bool Refuse(const wchar_t* why);
  bool Validate();
  bool Stopping() const noexcept;
  void Notify(LONG phase);
  bool Count(const std::wstring& folder);
  bool Copy(const std::wstring& from, const std::wstring& to);
  bool CopyOneFile(const std::wstring& from, const std::wstring& to);
  void RewriteInis(const std::wstring& folder, const std::string& from, const std::string& to);
  void DeleteSource();
  void RemoveCreated();
  void Join();

  Request request_;
  Observer observer_;
  HANDLE worker_ = nullptr;
  HANDLE stop_ = nullptr;
  std::atomic<LONG> phase_{kCounting};
  std::atomic<LONG> fileCount_{1};
  std::atomic<LONG> copiedCount_{0};
  // Worker's own state; the owner reads it only after joining the worker.
  std::vector<CopiedFile> copied_;
  std::vector<std::wstring> thumbs_;          // "thumbs.db" files of the source
  std::vector<std::wstring> createdFolders_;  // folders the copy made, parents first
  std::vector<std::wstring> createdFiles_;    // files the copy wrote (also partly)
  mutable std::mutex errorLock_;
  std::wstring error_;  // guarded by errorLock_
};

}  // namespace qorvin
