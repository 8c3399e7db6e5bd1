// CFileDownloader: the queues, the scheduler, the poll timer and the plain HTTP hand-back (see
// file_downloader.h). All of it runs on the window's thread; tasks are shared pointers, so an
// event handler that re-enters the engine (cancels, Uninit, pumps messages) never frees a task
// that an outer frame is still working on.
#include "file_downloader.h"

#include <cwchar>
#include <limits>

#include "deploy_settings.h"
#include "library_locator.h"
#include "mini_unzip.h"
#include "package_check.h"
#include "text_convert.h"
#include "download_folder.h"
#include "path_util.h"
#include "unique_handle.h"

namespace qorvin::fetchor {
namespace {

constexpr wchar_t kWindowClass[] = L"FetchorDownloadWindow";
constexpr int kLibraryFinished = 11;
constexpr int kLibraryFailed = 12;
// The library package is small; anything near this is not the package.
constexpr uint64_t kPackageUnpackLimit = 256ull << 20;

CFileDownloader* g_instance = nullptr;

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&g_instance), &module);
  return module;
}

int ClampToInt(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < 0) return 0;
  return static_cast<int>(value);
}

// A file name that the library reports must name a file inside the target folder.
bool IsPlainFileName(const std::wstring& name) {
  return !name.empty() && name.find_first_of(L"\\/") == std::wstring::npos &&
         IsSafeRelativePath(name);
}

std::string PackageUrl() {
  std::string host = deploy::SettingA(deploy::Key::DownloadServer);
  if (host.rfind("http://", 0) != 0 && host.rfind("https://", 0) != 0) host = "http://" + host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + "/pcdeps/tp.zip";
}

}  // namespace

CFileDownloader& CFileDownloader::Instance() {
  if (!g_instance) g_instance = new CFileDownloader();
  return *g_instance;
}

void CFileDownloader::ReleaseAtUnload() {
  CFileDownloader* self = g_instance;
  g_instance = nullptr;
  if (!self) return;
  if (self->window_) {
    if (GetCurrentThreadId() == self->owner_thread_) {
      DestroyWindow(self->window_);
      UnregisterClassW(kWindowClass, ThisModule());
    } else {
      // The window belongs to another thread and outlives this code: let it go to the system's
      // default procedure instead of ours.
      SetWindowLongPtrW(self->window_, GWLP_USERDATA, 0);
      SetWindowLongPtrW(self->window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
    }
    self->window_ = nullptr;
    self->timer_id_ = 0;
  }
  // A loaded library's uninit may wait for its own threads, which cannot end while the loader
  // lock is held: leave it and the object as they are.
  if (self->library_.loaded()) return;
  delete self;
}

CFileDownloader::CFileDownloader() {
  download_folder_ = DownloadFolder();
  download_folder_ansi_ = ToAnsi(download_folder_);
  CreateWindowOnThisThread();
}

CFileDownloader::~CFileDownloader() {
  StopTimer();
  if (window_) DestroyWindow(window_);
}

void CFileDownloader::CreateWindowOnThisThread() {
  const HINSTANCE module = ThisModule();
  WNDCLASSEXW windowClass = WindowClass(kWindowClass, module);
  RegisterClassExW(&windowClass);  // already registered by an earlier instance: fine
  owner_thread_ = GetCurrentThreadId();
  window_ = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module,
                            this);
  if (!window_) {
    // No desktop to create a pop-up on (a service, a session without a display): a
    // message-only window serves the timer and the messages just as well.
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                              this);
  }
}

LRESULT CFileDownloader::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    if (message == WM_TIMER && wParam == kPollTimer) {
      OnTimer();
      return 0;
    }
    if (message == WM_DOWNLOAD_DONE) {
      OnHttpDone(wParam, lParam);
      return 0;
    }
  } catch (...) {  // nothing escapes into the caller's message loop
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// ---- Requests -------------------------------------------------------------------------------

void CFileDownloader::DownloadFile(FileDownloadEvent* event, const FileDownloadSetting& setting) {
  for (const Queue* queue : {&library_queue_, &http_queue_}) {
    for (const TaskPtr& task : *queue) {
      if (task->url == setting.url && !task->Ended()) return;  // still active: ignored
    }
  }
  auto task = std::make_shared<DownloadTask>();
  // Only 2 means plain HTTP; every other value is a library download waiting to start.
  task->kind = setting.type == kPlainHttp ? kPlainHttp : kLibraryWaiting;
  task->status = kWaiting;
  task->url = setting.url;
  task->savePath = setting.savePath;
  task->event = event;
  if (task->kind == kPlainHttp) {
    http_queue_.push_back(task);
    AdvanceHttpQueue();
    return;
  }
  library_queue_.push_back(task);
  if (fetching_package_) return;
  if (HasDownloadLib()) {
    RunScheduler();
  } else {
    PrepareDownloadLib(nullptr);
  }
}

void CFileDownloader::CancelDownloadFile(const char* url) {
  const std::string key(url);
  // Tasks that already ended wait only for their removal; the cancel is for the active one.
  for (auto it = library_queue_.begin(); it != library_queue_.end(); ++it) {
    TaskPtr task = *it;
    if (task->url != key || task->Ended()) continue;
    if (task->kind == kLibraryHandedOver) {
      library_.StopTask(task->libraryTaskId);
      library_.DeleteTask(task->libraryTaskId);
      task->status = kCancelled;
      RunScheduler();
    } else {
      // Not handed over yet: dropping it is the whole cancel. Left in place it would start
      // later and notify a caller that considers it gone.
      library_queue_.erase(it);
      if (library_queue_.empty()) {
        StopTimer();
        library_.Unload();
      }
    }
    return;
  }
  for (const TaskPtr& task : http_queue_) {
    if (task->url != key || task->Ended()) continue;
    task->status = kCancelled;
    if (task->transfer) task->transfer->abandoned = true;  // ends the worker early
    AdvanceHttpQueue();
    return;
  }
}

void CFileDownloader::PauseDownloadFile(const char* url) {
  const std::string key(url);
  for (const TaskPtr& task : library_queue_) {
    if (task->url != key || task->kind != kLibraryHandedOver) continue;
    if (task->status != kDownloading && task->status != kResumeRequested) continue;
    library_.StopTask(task->libraryTaskId);  // the library keeps the task and its partial file
    task->status = kPaused;
  }
  RunScheduler();
}

void CFileDownloader::ContinueDownloadFile(const char* url) {
  const std::string key(url);
  for (const TaskPtr& task : library_queue_) {
    if (task->url == key && task->kind == kLibraryHandedOver && task->status == kPaused) {
      task->status = kResumeRequested;
    }
  }
  RunScheduler();
}

void CFileDownloader::Uninit() {
  StopTimer();
  if (library_.loaded()) {
    for (const TaskPtr& task : library_queue_) {
      if (task->kind == kLibraryHandedOver && task->libraryTaskId != 0) {
        library_.StopTask(task->libraryTaskId);
        library_.DeleteTask(task->libraryTaskId);
      }
      task->status = kCancelled;
    }
    library_.Unload();
  }
  // Waiting library tasks go too: nothing would ever start them again.
  library_queue_.clear();
  for (const TaskPtr& task : http_queue_) {
    // A running worker keeps its own share of the transfer and is told to stop; its message
    // then finds no task and is dropped.
    if (task->transfer) task->transfer->abandoned = true;
    task->status = kCancelled;
  }
  http_queue_.clear();
  // The package request was among them.
  fetching_package_ = false;
  package_caller_event_ = nullptr;
}

bool CFileDownloader::HasDownloadLib() {
  if (!library_folder_.empty() && FolderExists(library_folder_)) return true;
  const std::wstring folder = FindLibraryFolder(LibraryFolderCandidates());
  if (folder.empty()) return false;
  library_folder_ = folder;
  return true;
}

void CFileDownloader::PrepareDownloadLib(FileDownloadEvent* event) {
  package_caller_event_ = event;
  fetching_package_ = true;
  FileDownloadSetting setting;
  setting.url = PackageUrl();
  setting.type = kPlainHttp;
  setting.reserved1 = 1;
  setting.reserved2 = 0;
  setting.savePath = ToAnsi(TempFolder() + L"tp.zip");
  DownloadFile(&package_event_, setting);
}

void CFileDownloader::SetDownloadSpeedLimit(unsigned long limit) {
  download_limit_ = limit;
  library_.ApplyDownloadLimit(limit);
}

void CFileDownloader::SetUploadSpeedLimit(unsigned long limit) {
  upload_limit_ = limit;
  library_.ApplyUploadLimit(limit);
}

// ---- Package fetch --------------------------------------------------------------------------

void CFileDownloader::OnPackageEvent(FileDownloadInfo* info) {
  FileDownloadInfo forward = *info;
  if (info->status == kCompleted) {
    if (UnpackPackage()) {
      fetching_package_ = false;
      RunScheduler();
    } else {
      // A package that does not check out or unpack is a failed fetch, not a success.
      forward.status = kFailed;
      forward.fileSize = 0;
      forward.completedSize = 0;
      forward.result.clear();
    }
  }
  FileDownloadEvent* caller = package_caller_event_;
  if (info->status == kCompleted || info->status == kFailed) package_caller_event_ = nullptr;
  if (caller) caller->OnDownloadEvent(&forward);
}

bool CFileDownloader::UnpackPackage() {
  const std::wstring zip = TempFolder() + L"tp.zip";
  if (!FileMatchesSha256(zip, deploy::Setting(deploy::Key::LibraryPackageSha256))) return false;
  const std::wstring folder = PackageUnpackFolder();
  if (folder.empty() || !EnsureFolderTree(folder)) return false;
  MiniUnzipLimits limits;
  limits.maxTotalBytes = kPackageUnpackLimit;
  if (MiniUnzip(zip, folder, limits) != kUnzipOk) return false;
  library_folder_ = folder.substr(0, folder.size() - 1);
  return true;
}

// ---- Library queue --------------------------------------------------------------------------

void CFileDownloader::RunScheduler() {
  int running = 0;
  for (auto it = library_queue_.begin(); it != library_queue_.end();) {
    const DownloadTask& task = **it;
    if (task.kind == kLibraryHandedOver && !task.busy && task.Ended()) {
      it = library_queue_.erase(it);
      continue;
    }
    if (task.kind == kLibraryHandedOver && task.status == kDownloading) ++running;
    ++it;
  }

  bool droppedFailed = false;
  const Queue snapshot = library_queue_;
  for (const TaskPtr& task : snapshot) {
    if (running >= kMaxRunning) break;
    if (task->status == kResumeRequested) {
      if (library_.StartTask(task->libraryTaskId) >= 0) {
        task->status = kDownloading;
        ++running;
        StartTimer();
      } else {
        library_.StopTask(task->libraryTaskId);
        library_.DeleteTask(task->libraryTaskId);
        task->status = kFailed;
      }
    } else if (task->kind == kLibraryWaiting && !task->busy) {
      if (StartLibraryTask(*task)) {
        ++running;
        StartTimer();
      } else {
        for (auto it = library_queue_.begin(); it != library_queue_.end(); ++it) {
          if (*it == task) {
            library_queue_.erase(it);
            break;
          }
        }
        droppedFailed = true;
      }
    }
  }

  if (library_queue_.empty()) {
    StopTimer();
    library_.Unload();
  }
  if (droppedFailed) AdvanceHttpQueue();
}

bool CFileDownloader::EnsureLibraryLoaded() {
  if (library_.loaded()) return true;
  if (!library_.Load(library_folder_)) return false;
  library_.ApplyDownloadLimit(download_limit_);
  library_.ApplyUploadLimit(upload_limit_);
  return true;
}

bool CFileDownloader::StartLibraryTask(DownloadTask& task) {
  task.kind = kLibraryHandedOver;
  task.status = kFailed;  // any failure below leaves it failed
  if (!EnsureLibraryLoaded()) return false;
  RemoveStaleTempFiles(task.url);

  const std::wstring savePath = FromAnsi(task.savePath);
  std::wstring folder = download_folder_;
  std::wstring name;
  if (!savePath.empty()) {
    const std::wstring parent = FolderOf(savePath);
    if (!parent.empty()) {
      EnsureFolderTree(parent);
      folder = parent + L"\\";
    }
    name = LastComponent(savePath);
  }
  const std::string folderA = ToAnsi(folder);
  const std::string nameA = ToAnsi(name);

  uint32_t id = 0;
  bool started = false;
  if (library_.IsTempFileExist(ToAnsi(folder + name))) {
    if (library_.CreateContinuedTask(task.url, folderA, nameA, &id) >= 0) {
      if (library_.StartTask(id) >= 0) {
        started = true;
      } else {
        library_.DeleteTask(id);
      }
    }
  }
  if (!started) {
    if (library_.CreateNewTask(task.url, folderA, nameA, &id) != 0) return false;
    if (library_.StartTask(id) != 0) {
      library_.DeleteTask(id);
      return false;
    }
  }
  task.libraryTaskId = id;
  task.status = kDownloading;
  task.startTime = GetTickCount();
  return true;
}

void CFileDownloader::RemoveStaleTempFiles(const std::string& url) {
  const std::wstring segment = LastUrlSegment(FromAnsi(url));
  const size_t underscore = segment.find(L'_');
  const std::wstring prefix =
      underscore == std::wstring::npos ? std::wstring() : segment.substr(0, underscore);
  // The prefix comes from the URL: it must not turn the pattern into another folder or a
  // wider wildcard.
  if (download_folder_.empty() || prefix.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) {
    return;
  }
  const std::wstring head = prefix + L"_";
  WIN32_FIND_DATAW found;
  unique_find find(FindFirstFileW((download_folder_ + head + L"*.*").c_str(), &found));
  if (!find) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // The pattern also matches short 8.3 names; only the long name counts.
    if (_wcsnicmp(found.cFileName, head.c_str(), head.size()) != 0) continue;
    const std::wstring path = download_folder_ + found.cFileName;
    if (found.dwFileAttributes != FILE_ATTRIBUTE_NORMAL) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    DeleteFileW(path.c_str());
  } while (FindNextFileW(find.get(), &found));
}

std::wstring CFileDownloader::FinishedFilePath(const DownloadTask& task,
                                               const std::string& fileName) const {
  const std::wstring savePath = FromAnsi(task.savePath);
  std::wstring folder = download_folder_;
  if (!savePath.empty() && !FolderOf(savePath).empty()) folder = FolderOf(savePath) + L"\\";
  const std::wstring name = FromAnsi(fileName);
  const std::wstring path = folder + name;
  if (FileExists(path)) return path;
  // The library may have put the file one level up.
  const std::wstring parent = FolderOf(folder.substr(0, folder.size() - 1));
  return parent.empty() ? path : parent + L"\\" + name;
}

void CFileDownloader::StartTimer() {
  if (timer_id_ == 0 && window_ && SetTimer(window_, kPollTimer, kPollPeriodMs, nullptr)) {
    timer_id_ = kPollTimer;
  }
}

void CFileDownloader::StopTimer() {
  if (timer_id_ != 0) {
    KillTimer(window_, timer_id_);
    timer_id_ = 0;
  }
}

void CFileDownloader::OnTimer() {
  bool runScheduler = false;
  const Queue snapshot = library_queue_;
  for (const TaskPtr& task : snapshot) {
    if (task->kind != kLibraryHandedOver || task->busy) continue;
    if (task->status != kDownloading) {
      runScheduler = true;
      continue;
    }
    LibraryTaskInfo info;
    if (!library_.QueryTaskInfo(task->libraryTaskId, &info)) continue;
    task->busy = true;
    std::string result;
    if (info.state == kLibraryFinished) {
      const std::wstring name = FromAnsi(info.fileName);
      library_.StopTask(task->libraryTaskId);
      library_.DeleteTask(task->libraryTaskId);
      if (info.fileNameFits && IsPlainFileName(name)) {
        task->savePath = ToAnsi(FinishedFilePath(*task, info.fileName));
        task->status = kCompleted;
        result = task->savePath;
      } else {
        task->status = kFailed;  // no file we could point the caller to
      }
      runScheduler = true;
    } else if (info.state == kLibraryFailed) {
      library_.StopTask(task->libraryTaskId);
      library_.DeleteTask(task->libraryTaskId);
      task->status = kFailed;
      runScheduler = true;
    }
    Notify(*task, info.fileSize, info.completedSize, Speed(info.downloaded, task->startTime),
           task->status, std::move(result));
    task->busy = false;
  }
  if (runScheduler) RunScheduler();
  if (library_queue_.empty()) StopTimer();
}

// ---- Plain HTTP queue -----------------------------------------------------------------------

void CFileDownloader::AdvanceHttpQueue() {
  for (;;) {
    while (!http_queue_.empty() && http_queue_.front()->Ended() &&
           !http_queue_.front()->transferRunning) {
      http_queue_.erase(http_queue_.begin());
    }
    if (http_queue_.empty() || http_queue_.front()->status != kWaiting) return;
    const TaskPtr front = http_queue_.front();  // alive even if a handler empties the queue
    DownloadTask& task = *front;
    task.status = kDownloading;
    task.startTime = GetTickCount();
    auto transfer = std::make_shared<HttpTransfer>();
    transfer->id = next_transfer_id_++;
    transfer->url = FromAnsi(task.url);
    transfer->maxBytes = deploy::SettingNumber(deploy::Key::PlainHttpMaxBytes);
    transfer->window = window_;
    task.transfer = transfer;
    task.transferRunning = true;
    if (window_ && StartHttpTransfer(transfer)) return;
    // No thread: the transfer fails as one that could not open its URL, reported the same way.
    task.transferRunning = false;
    if (!window_ || !PostMessageW(window_, WM_DOWNLOAD_DONE, static_cast<WPARAM>(-1),
                                  static_cast<LPARAM>(transfer->id))) {
      task.transfer.reset();
      task.status = kFailed;
      Notify(task, 0, 0, 0.0f, kFailed, std::string());
      continue;
    }
    task.transferRunning = true;  // the posted message ends it
    return;
  }
}

void CFileDownloader::OnHttpDone(WPARAM wParam, LPARAM lParam) {
  if (http_queue_.empty()) return;
  const TaskPtr task = http_queue_.front();
  // A transfer whose task was dropped (Uninit) finds no task of its own here.
  if (!task->transfer || task->transfer->id != static_cast<uint32_t>(lParam)) return;
  const std::shared_ptr<HttpTransfer> transfer = std::move(task->transfer);
  task->transferRunning = false;
  if (task->status == kCancelled) {  // removed without a notification
    AdvanceHttpQueue();
    return;
  }
  if (wParam == static_cast<WPARAM>(-1)) {
    task->status = kFailed;
    Notify(*task, 0, 0, 0.0f, kFailed, std::string());
  } else {
    task->status = kCompleted;
    std::string bytes = std::move(transfer->bytes);
    const int count = ClampToInt(static_cast<int64_t>(bytes.size()));
    std::string result;
    if (!task->savePath.empty()) {
      if (!bytes.empty()) {
        const std::wstring path = FromAnsi(task->savePath);
        EnsureFolderTree(FolderOf(path));
        WriteWholeFile(path, bytes);  // a failed write is not reported
        std::string().swap(bytes);
      }
      result = task->savePath;
    } else {
      result = std::move(bytes);
    }
    Notify(*task, count, count, Speed(count, task->startTime), kCompleted, std::move(result));
  }
  AdvanceHttpQueue();
}

// ---- Notifications --------------------------------------------------------------------------

void CFileDownloader::Notify(const DownloadTask& task, int fileSize, int completedSize,
                             float speed, int status, std::string result) {
  if (!task.event) return;
  FileDownloadInfo info;
  info.url = task.url;
  info.fileSize = fileSize;
  info.completedSize = completedSize;
  info.speed = speed;
  info.status = status;
  info.result = std::move(result);
  task.event->OnDownloadEvent(&info);
}

float CFileDownloader::Speed(int64_t bytes, DWORD startTime) {
  const DWORD elapsed = GetTickCount() - startTime;
  return elapsed == 0 ? 0.0f : static_cast<float>(static_cast<double>(bytes) / elapsed);
}

}  // namespace qorvin::fetchor
