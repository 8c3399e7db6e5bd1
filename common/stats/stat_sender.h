// CStatSender: the game box core's asynchronous statistics sender. PostStat queues a URL and
// returns at once; one worker thread, started by the first PostStat, takes every pending URL as
// one batch, fetches each in order into the browser cache (the answer is neither read nor kept,
// a failure is not retried), pauses 200 ms and takes the next batch; when nothing is pending it
// waits on a semaphore (maximum count 200) that the next PostStat releases. URLs still pending
// when the sender goes away are dropped.
//
// Threads: PostStat runs on the caller's thread; the pending list is touched only under the
// lock; the network work runs on the worker outside it. The worker holds a reference on the
// module that runs it, so a DLL that is freed while statistics are in flight stays mapped until
// the worker has left its code.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "unique_handle.h"

namespace qorvin {

class CStatSender {
 public:
  struct Options {
    // Sends one URL; the default fetches it into the browser cache.
    std::function<void(const std::wstring& url)> fetch;
    // Told the size of each batch before it is sent (tests and benchmarks).
    std::function<void(size_t count)> onBatch;
    DWORD pauseMs = 200;
  };

  // The core's process-wide sender.
  static CStatSender& Instance();

  CStatSender() : CStatSender(Options{}) {}
  explicit CStatSender(Options options);
  // Stops the worker and drops what is pending. Waits for a worker of its own only when the
  // process is not ending (the process-wide sender is destroyed at process end, where the
  // worker is already gone).
  ~CStatSender();
  CStatSender(const CStatSender&) = delete;
  CStatSender& operator=(const CStatSender&) = delete;

  // Queues `url`; starts the worker on first use.
  void PostStat(const std::wstring& url) noexcept;

  // Sees every URL as it is queued, on the caller's thread (a test host prints what it queued).
  void SetObserver(std::function<void(const std::wstring& url)> observer);

  size_t PendingCount() const;

  // The default fetch: the URL into the browser cache; a URL longer than a path is fetched
  // and discarded through WinINet instead.
  static void FetchToCache(const std::wstring& url);

 private:
  static DWORD WINAPI WorkerEntry(void* self);
  void WorkerLoop();

  Options options_;
  unique_handle semaphore_;  // wakes an idle worker; 0 initially, maximum 200
  unique_handle stop_;       // manual-reset: the worker leaves
  unique_handle worker_;
  mutable std::mutex lock_;     // guards pending_, started_, idle_, observer_
  std::list<std::wstring> pending_;
  bool started_ = false;
  bool idle_ = false;           // the worker found the list empty and waits for a release
  std::function<void(const std::wstring&)> observer_;
};

}  // namespace qorvin
