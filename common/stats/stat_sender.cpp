// The sender's queue and its worker thread.
#include "stat_sender.h"

#include <objbase.h>
#include <shlwapi.h>
#include <urlmon.h>
#include <wininet.h>

#include <vector>

namespace qorvin {

CStatSender& CStatSender::Instance() {
  static CStatSender sender;
  return sender;
}

CStatSender::CStatSender(Options options) : options_(std::move(options)) {
  if (!options_.fetch) options_.fetch = &CStatSender::FetchToCache;
  // The semaphore exists before any worker starts.
  semaphore_.reset(CreateSemaphoreW(nullptr, 0, 200, nullptr));
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

CStatSender::~CStatSender() {
  if (stop_) SetEvent(stop_.get());
  // At process end the worker has been ended already and this returns at once; otherwise it
  // leaves within one fetch.
  if (worker_) WaitForSingleObject(worker_.get(), INFINITE);
}

void CStatSender::SetObserver(std::function<void(const std::wstring&)> observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observer_ = std::move(observer);
}

size_t CStatSender::PendingCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_.size();
}

void CStatSender::PostStat(const std::wstring& url) noexcept try {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_ && semaphore_ && stop_) {
    started_ = true;
    HMODULE self = nullptr;
    // The worker's own reference on this module, given back as it exits.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CStatSender::WorkerEntry),
                       &self);
    worker_.reset(CreateThread(nullptr, 0, &CStatSender::WorkerEntry, this, 0, nullptr));
    if (!worker_ && self) FreeLibrary(self);
  }
  pending_.push_back(url);
  if (observer_) observer_(url);
  // Only a worker that found the list empty is woken. One that is sending or pausing comes back
  // for everything pending by itself, so a burst of statistics costs one kernel call per batch
  // rather than one per URL (under Wine each is a round trip to the server process).
  if (idle_ && semaphore_) {
    idle_ = false;
    ReleaseSemaphore(semaphore_.get(), 1, nullptr);
  }
} catch (...) {
  // Statistics are best effort: a URL that cannot be queued is lost.
}

DWORD WINAPI CStatSender::WorkerEntry(void* self) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  try {
    static_cast<CStatSender*>(self)->WorkerLoop();
  } catch (...) {
  }
  if (SUCCEEDED(com)) CoUninitialize();
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&CStatSender::WorkerEntry), &module) &&
      module != GetModuleHandleW(nullptr)) {
    FreeLibraryAndExitThread(module, 0);
  }
  return 0;
}

void CStatSender::WorkerLoop() {
  const HANDLE waits[2] = {stop_.get(), semaphore_.get()};
  for (;;) {
    std::vector<std::wstring> batch;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (pending_.empty()) {
        idle_ = true;
      } else {
        batch.reserve(pending_.size());
        for (auto& url : pending_) batch.push_back(std::move(url));
        pending_.clear();
      }
    }
    if (batch.empty()) {
      // Nothing pending: sleep until the next PostStat releases the semaphore.
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) return;
      if (woke != WAIT_OBJECT_0 + 1 && WaitForSingleObject(stop_.get(), 10) == WAIT_OBJECT_0) return;  // a failed wait
      continue;
    }
    if (options_.onBatch) options_.onBatch(batch.size());
    for (const auto& url : batch) {
      if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
      if (PathIsURLW(url.c_str())) options_.fetch(url);
    }
    if (WaitForSingleObject(stop_.get(), options_.pauseMs) == WAIT_OBJECT_0) return;
  }
}

void CStatSender::FetchToCache(const std::wstring& url) {
  if (url.size() < MAX_PATH) {
    wchar_t file[MAX_PATH] = {};
    (void)URLDownloadToCacheFileW(nullptr, url.c_str(), file, MAX_PATH, 0, nullptr);
    return;
  }
  // The cache download overruns its own buffers on URLs longer than a path (Wine's urlmon
  // does), so a long URL is fetched directly; the answer is read and dropped all the same.
  const unique_hinternet session(InternetOpenW(L"Qorvin", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return;
  const unique_hinternet request(InternetOpenUrlW(
      session.get(), url.c_str(), nullptr, 0, INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI, 0));
  if (request) {
    char buffer[4096];
    DWORD got = 0;
    while (InternetReadFile(request.get(), buffer, sizeof buffer, &got) && got > 0) {
    }
  }
}

}  // namespace qorvin
