// download_interface.dll: our stand-in for the co-maker's task download library. It offers the
// thirteen entry points the download engine calls (all __cdecl, strings with their byte
// lengths in the ANSI code page) and runs each task as a resumable HTTP download on a thread of
// its own (range_download.h).
//
// Results: 0 means success for every call; create_continued_task fails (-1) when there is no
// partial file to continue. Speed limits are in KB (1024 bytes) per second; 0 or less (the
// engine passes -1 for "no upload limit") removes a limit. The only bytes this library uploads
// are its request heads, which pass the upload limit.
//
// Threads: the engine calls from its own thread; a task's worker touches only its DownloadJob
// (atomics). g_lock guards the task table and the thread list. stop_task returns at once; the
// worker notices within one read, and a new start or creation for the same target first waits
// for the old worker to end, so two workers never write one partial file.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "device_names.h"
#include "range_download.h"
#include "rate_limiter.h"
#include "text_convert.h"
#include "unique_handle.h"

namespace download_interface {
namespace {

// Layout of the record query_task_info fills (the engine passes at least this much room).
constexpr size_t kInfoState = 0x00;
constexpr size_t kInfoFileSize = 0x1C;
constexpr size_t kInfoDownloaded = 0x24;
constexpr size_t kInfoCompleted = 0x2C;
constexpr size_t kInfoNameLength = 0x38;
constexpr size_t kInfoName = 0x40;
constexpr size_t kInfoNameRoom = 1024;

constexpr DWORD kJoinTimeoutMs = 30000;

struct Task {
  std::shared_ptr<DownloadJob> job;
  std::string fileName;  // ANSI, as reported in the record
  HANDLE thread = nullptr;  // borrowed from its worker's entry
};

struct Worker {
  std::shared_ptr<DownloadJob> job;
  qorvin::unique_handle thread;
};

std::mutex g_lock;
std::map<uint32_t, Task> g_tasks;
std::vector<Worker> g_workers;  // every worker thread not yet reaped
uint32_t g_next_id = 1;
bool g_ready = false;
RateLimiter g_download_limit;
RateLimiter g_upload_limit;

// One path component that stays in its folder.
bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
  if (name.back() == L'.' || name.back() == L' ') return false;
  if (qorvin::IsDeviceName(name)) return false;
  for (wchar_t ch : name) {
    if (ch < 0x20 || wcschr(L"\\/:*?\"<>|", ch)) return false;
  }
  return true;
}

// The file name a URL suggests: its last path segment without query or fragment.
std::wstring NameFromUrl(const std::wstring& url) {
  std::wstring path = url.substr(0, url.find_first_of(L"?#"));
  const size_t slash = path.rfind(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return IsPlainName(name) ? name : L"download.bin";
}

// Waits for the workers that write `target` (or all when empty) to end and reaps every
// finished worker. Called without g_lock held.
void WaitForWorkers(const std::wstring& target, bool stopThem) {
  std::vector<HANDLE> waits;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Worker& worker : g_workers) {
      if (target.empty() || _wcsicmp(worker.job->target.c_str(), target.c_str()) == 0) {
        if (stopThem) worker.job->stop = true;
        waits.push_back(worker.thread.get());
      }
    }
  }
  for (HANDLE thread : waits) WaitForSingleObject(thread, kJoinTimeoutMs);
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto it = g_workers.begin(); it != g_workers.end();) {
    if (WaitForSingleObject(it->thread.get(), 0) == WAIT_OBJECT_0) {
      for (auto& entry : g_tasks) {
        if (entry.second.thread == it->thread.get()) entry.second.thread = nullptr;
      }
      it = g_workers.erase(it);
    } else {
      ++it;
    }
  }
}

struct ThreadStart {
  std::shared_ptr<DownloadJob> job;
  HMODULE module = nullptr;
};

void RunWorker(ThreadStart* start) {
  std::shared_ptr<DownloadJob> job = std::move(start->job);
  delete start;
  RunDownload(*job, g_download_limit, g_upload_limit);
}

DWORD WINAPI WorkerThread(void* parameter) {
  const HMODULE module = static_cast<ThreadStart*>(parameter)->module;
  RunWorker(static_cast<ThreadStart*>(parameter));
  // The thread holds its own reference on this DLL, so an unload while it runs is safe.
  FreeLibraryAndExitThread(module, 0);
}

HANDLE StartWorker(const std::shared_ptr<DownloadJob>& job) {
  auto* start = new (std::nothrow) ThreadStart;
  if (!start) return nullptr;
  start->job = job;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&WorkerThread), &start->module)) {
    delete start;
    return nullptr;
  }
  HANDLE thread = CreateThread(nullptr, 0, &WorkerThread, start, 0, nullptr);
  if (!thread) {
    FreeLibrary(start->module);
    delete start;
  }
  return thread;
}

int CreateTask(bool continued, const char* url, int urlLength, const char* folder,
               int folderLength, const char* name, int nameLength, uint32_t* taskId) {
  if (!taskId || !url || urlLength <= 0 || !folder || folderLength <= 0 || nameLength < 0 ||
      (nameLength > 0 && !name)) {
    return -1;
  }
  *taskId = 0;
  const std::wstring wideUrl = qorvin::FromCodePage(CP_ACP, std::string_view(url, static_cast<size_t>(urlLength)));
  std::wstring wideFolder = qorvin::FromCodePage(CP_ACP, std::string_view(folder, static_cast<size_t>(folderLength)));
  if (wideFolder.back() != L'\\' && wideFolder.back() != L'/') wideFolder += L'\\';
  std::wstring fileName = qorvin::FromCodePage(CP_ACP, std::string_view(name, static_cast<size_t>(nameLength)));
  if (fileName.empty()) fileName = NameFromUrl(wideUrl);
  if (!IsPlainName(fileName)) return -1;
  const std::wstring target = wideFolder + fileName;

  WaitForWorkers(target, false);
  if (continued) {
    if (GetFileAttributesW(PartialPath(target).c_str()) == INVALID_FILE_ATTRIBUTES) return -1;
  } else {
    DiscardPartial(target);
  }
  auto job = std::make_shared<DownloadJob>();
  job->url = wideUrl;
  job->target = target;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_ready) return -1;
  const uint32_t id = g_next_id++;
  Task& task = g_tasks[id];
  task.job = job;
  task.fileName = qorvin::ToCodePage(CP_ACP, fileName);
  *taskId = id;
  return 0;
}

template <typename T>
void WriteAt(unsigned char* record, size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof(T));
}

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(value, 0), INT32_MAX));
}

}  // namespace
}  // namespace download_interface

using namespace download_interface;

extern "C" {

int __cdecl init(int) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_ready = true;
  return 0;
}

int __cdecl uninit() {
  try {
    WaitForWorkers(std::wstring(), true);
    std::lock_guard<std::mutex> hold(g_lock);
    g_tasks.clear();
    g_ready = false;
  } catch (...) {
  }
  return 0;
}

int __cdecl create_new_task(const char* url, int urlLength, const char*, int, const char*, int,
                            const char* folder, int folderLength, const char* name,
                            int nameLength, uint32_t* taskId) {
  try {
    return CreateTask(false, url, urlLength, folder, folderLength, name, nameLength, taskId);
  } catch (...) {
    return -1;
  }
}

int __cdecl create_continued_task(const char* url, int urlLength, const char*, int, const char*,
                                  int, const char* folder, int folderLength, const char* name,
                                  int nameLength, uint32_t* taskId) {
  try {
    return CreateTask(true, url, urlLength, folder, folderLength, name, nameLength, taskId);
  } catch (...) {
    return -1;
  }
}

int __cdecl is_tempfile_exist(const char* path, int length) {
  try {
    if (!path || length <= 0) return 0;
    const std::wstring target = qorvin::FromCodePage(CP_ACP, std::string_view(path, static_cast<size_t>(length)));
    if (target.empty() || target.back() == L'\\' || target.back() == L'/') return 0;
    return GetFileAttributesW(PartialPath(target).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int __cdecl start_task(uint32_t taskId) {
  try {
    std::shared_ptr<DownloadJob> job;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      auto it = g_tasks.find(taskId);
      if (it == g_tasks.end()) return -1;
      job = it->second.job;
      if (job->state == kStateFinished) return 0;
      if (it->second.thread && !job->stop.load() &&
          WaitForSingleObject(it->second.thread, 0) == WAIT_TIMEOUT) {
        return 0;  // already running
      }
    }
    WaitForWorkers(job->target, false);  // a stopped worker may still be finishing its read
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_tasks.find(taskId);
    if (it == g_tasks.end()) return -1;
    job->stop = false;
    job->state = kStateRunning;
    HANDLE thread = StartWorker(job);
    if (!thread) {
      job->state = kStateFailed;
      return -1;
    }
    it->second.thread = thread;
    g_workers.push_back(Worker{job, qorvin::unique_handle(thread)});
    return 0;
  } catch (...) {
    return -1;
  }
}

int __cdecl stop_task(uint32_t taskId) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_tasks.find(taskId);
  if (it == g_tasks.end()) return -1;
  DownloadJob& job = *it->second.job;
  job.stop = true;
  int32_t running = kStateRunning;
  job.state.compare_exchange_strong(running, kStateStopped);
  return 0;
}

int __cdecl delete_task(uint32_t taskId) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_tasks.find(taskId);
  if (it == g_tasks.end()) return -1;
  it->second.job->stop = true;  // its worker ends on its own and is reaped later
  g_tasks.erase(it);
  return 0;
}

int __cdecl query_task_info(uint32_t taskId, void* info) {
  if (!info) return -1;
  auto* record = static_cast<unsigned char*>(info);
  std::memset(record, 0, kInfoName);
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_tasks.find(taskId);
  if (it == g_tasks.end()) {
    WriteAt<int32_t>(record, kInfoState, kStateFailed);
    return -1;
  }
  const DownloadJob& job = *it->second.job;
  WriteAt<int32_t>(record, kInfoState, job.state.load());
  WriteAt<int32_t>(record, kInfoFileSize, Clamp32(job.total.load()));
  WriteAt<int64_t>(record, kInfoDownloaded, job.received.load());
  WriteAt<int32_t>(record, kInfoCompleted, Clamp32(job.completed.load()));
  const std::string& name = it->second.fileName;
  const size_t length = std::min(name.size(), kInfoNameRoom);
  WriteAt<int32_t>(record, kInfoNameLength, static_cast<int32_t>(length));
  std::memcpy(record + kInfoName, name.data(), length);
  return 0;
}

int __cdecl get_failure_detail() { return 0; }

int __cdecl set_speed_limit(int kilobytesPerSecond) {
  g_download_limit.SetLimit(kilobytesPerSecond > 0 ? int64_t{kilobytesPerSecond} * 1024 : 0);
  return 0;
}

int __cdecl cancel_speed_limit() {
  g_download_limit.SetLimit(0);
  return 0;
}

int __cdecl set_upload_speed_limit(int kilobytesPerSecond, int) {
  g_upload_limit.SetLimit(kilobytesPerSecond > 0 ? int64_t{kilobytesPerSecond} * 1024 : 0);
  return 0;
}

}  // extern "C"
