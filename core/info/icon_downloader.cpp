// The icon worker (see icon_downloader.h).
#include "icon_downloader.h"

#include <shlobj.h>
#include <urlmon.h>

#include <algorithm>
#include <vector>

#include "image.h"
#include "icon_file.h"

namespace qorvin {

namespace {

constexpr LONG kSemaphoreMax = 200;
constexpr int kMaxAttempts = 3;  // tries of a failing icon before its request is dropped
constexpr DWORD kStopWaitMs = 3000;  // the longest Stop waits for the worker

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Icons come from web servers only: a file: or other URL would copy whatever it names.
bool IsWebUrl(const std::wstring& url) {
  if (url.size() >= 2048) return false;
  return (url.size() > 7 && _wcsnicmp(url.c_str(), L"http://", 7) == 0) ||
         (url.size() > 8 && _wcsnicmp(url.c_str(), L"https://", 8) == 0);
}

// A minimal bind callback: progress reports ask the stop test, and abort the transfer when the
// worker is being stopped.
class AbortingCallback final : public IBindStatusCallback {
 public:
  AbortingCallback(bool (*stop)(void*), void* context) : stop_(stop), context_(context) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback)) {
      *ppv = static_cast<IBindStatusCallback*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs_); }  // on the caller's stack
  STDMETHODIMP OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
  STDMETHODIMP OnProgress(ULONG progress, ULONG, ULONG, LPCWSTR) override {
    if (stop_ && stop_(context_)) return E_ABORT;
    // An icon never needs more than the image kit reads.
    return progress > kMaxImageBytes ? E_ABORT : S_OK;
  }
  STDMETHODIMP OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  STDMETHODIMP GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
  STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

 private:
  bool (*stop_)(void*);
  void* context_;
  LONG refs_ = 1;
};

HRESULT SystemFetch(const std::wstring& url, const std::wstring& file, bool (*stop)(void*), void* context) {
  AbortingCallback callback(stop, context);
  return URLDownloadToFileW(nullptr, url.c_str(), file.c_str(), 0, &callback);
}

// A downloaded icon that is too large or not a picture is removed.
bool KeepIfPicture(const std::wstring& file) {
  if (!Exists(file)) return false;
  Image picture;
  if (LoadImageFile(file.c_str(), &picture) == ImageError::kOk) return true;
  DeleteFileW(file.c_str());
  return false;
}

}  // namespace

IconDownloader& IconDownloader::Instance() {
  static IconDownloader* downloader = new IconDownloader();  // the queue lives until unload
  return *downloader;
}

IconDownloader::~IconDownloader() { Stop(); }

bool IconDownloader::StopRequested(void* self) { return static_cast<IconDownloader*>(self)->stopping_ != 0; }

bool IconDownloader::Start(const Config& config) {
  std::lock_guard<std::mutex> hold(lock_);
  if (worker_) {
    if (!stopping_) return true;
    // A worker that Stop gave up waiting for: gone by now, or still stuck (no second worker).
    if (WaitForSingleObject(worker_, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(worker_);
    worker_ = nullptr;
    CloseHandle(semaphore_);
    semaphore_ = nullptr;
  }
  config_ = config;
  stopping_ = 0;
  semaphore_ = CreateSemaphoreW(nullptr, 0, kSemaphoreMax, nullptr);
  if (!semaphore_) return false;
  worker_ = CreateThread(nullptr, 0, &IconDownloader::ThreadEntry, this, 0, nullptr);
  if (!worker_) {
    CloseHandle(semaphore_);
    semaphore_ = nullptr;
    return false;
  }
  // Requests queued before the start are worked on at once.
  if (!queue_.empty()) ReleaseSemaphore(semaphore_, 1, nullptr);
  return true;
}

void IconDownloader::Stop() noexcept {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!worker_) return;
    InterlockedExchange(&stopping_, 1);
    ReleaseSemaphore(semaphore_, 1, nullptr);
    thread = worker_;
  }
  // The worker may be sending message 1025 to a window of this thread: deliver sent messages
  // while waiting for it, for a limited time. A download stuck in the network (one that never
  // reports progress, so it cannot be aborted) must not hold the box's close: such a worker is
  // left to end on its own, with the handles it uses, and no new worker starts beside it.
  const DWORD start = GetTickCount();
  bool ended = false;
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= kStopWaitMs) break;
    const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, kStopWaitMs - spent, QS_SENDMESSAGE);
    if (wait == WAIT_OBJECT_0) ended = true;
    if (wait != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  if (!ended) return;
  std::lock_guard<std::mutex> hold(lock_);
  CloseHandle(worker_);
  worker_ = nullptr;
  CloseHandle(semaphore_);
  semaphore_ = nullptr;
}

void IconDownloader::QueueIcon(LONG hall_id, const std::wstring& game_id, const std::wstring& url,
                               bool at_front) noexcept try {
  if (hall_id == kHallLocalPrograms || !CGameManager::IsSafeGameId(game_id)) return;
  std::lock_guard<std::mutex> hold(lock_);
  Request request{hall_id, game_id, url};
  // One entry per game: a newer request replaces an older one, so the queue is bounded by
  // the games asked for.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [&](const Request& r) { return r.hall_id == hall_id && r.game_id == game_id; }),
               queue_.end());
  if (at_front) {
    queue_.push_front(std::move(request));
  } else {
    queue_.push_back(std::move(request));
  }
  if (semaphore_) ReleaseSemaphore(semaphore_, 1, nullptr);  // beyond the maximum: lost
} catch (...) {
}

void IconDownloader::IconUrls(const Config& config, const Request& request, std::wstring* png, std::wstring* jpg) {
  png->clear();
  jpg->clear();
  if (!request.url.empty()) {
    *png = request.url;
    return;
  }
  const std::wstring& n = request.game_id;
  auto prefix = [&]() -> std::wstring {
    const std::string path = config.make_path ? config.make_path(n) : std::string();
    return path.size() >= 6 ? std::wstring(path.begin(), path.begin() + 6) : std::wstring();
  };
  switch (request.hall_id) {
    case 1000001:
    case 1000002: {
      const std::wstring p = prefix();
      if (p.empty()) return;
      const std::wstring folder = request.hall_id == 1000001 ? L"/001/" : L"/002/";
      *png = config.picture_server + folder + p + L"01_" + n + L".png_48-48.png";
      *jpg = config.picture_server + folder + p + L"01_" + n + L".jpg_48-48.jpg";
      return;
    }
    case 1000004:
      *png = config.minigame_server + L"/game_icons/120x90/" + n + L".jpg";
      return;
    case 1000006: {
      long long value = 0;
      for (wchar_t c : n) {
        if (c < L'0' || c > L'9') return;
        value = (value * 10 + (c - L'0')) % 100;  // only the last two digits count
      }
      wchar_t d[8];
      swprintf(d, 8, value < 10 ? L"0%d" : L"%d", static_cast<int>(value));
      *png = config.emulator_server + L"/icons/" + d + L"/" + n + L"_1.png_48-48.png";
      *jpg = config.emulator_server + L"/icons/" + d + L"/" + n + L"_1.jpg_48-48.jpg";
      return;
    }
    default:
      return;
  }
}

std::wstring IconDownloader::IconFile(const std::wstring& game_data_root, const std::wstring& game_id) {
  if (!CGameManager::IsSafeGameId(game_id)) return std::wstring();
  const std::wstring folder = game_data_root + L"\\" + game_id + L"\\";
  if (Exists(folder + L"1.png")) return folder + L"1.png";
  if (Exists(folder + L"2.jpg")) return folder + L"2.jpg";
  return std::wstring();
}

IconDownloader::Outcome IconDownloader::EnsureIcon(const Config& config, const Request& request) noexcept try {
  if (!CGameManager::IsSafeGameId(request.game_id) || config.game_data_root.empty()) return Outcome::kRefused;
  const std::wstring folder = config.game_data_root + L"\\" + request.game_id;
  const std::wstring png = folder + L"\\1.png", jpg = folder + L"\\2.jpg";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (Exists(png) || Exists(jpg)) return Outcome::kPresent;
  std::wstring pngUrl, jpgUrl;
  IconUrls(config, request, &pngUrl, &jpgUrl);
  if (!IsWebUrl(pngUrl) && !IsWebUrl(jpgUrl)) return Outcome::kRefused;  // nothing it could ever fetch
  const Fetcher fetch = config.fetch ? config.fetch : SystemFetch;
  for (const auto& [url, file] : {std::make_pair(pngUrl, png), std::make_pair(jpgUrl, jpg)}) {
    if (stopping_) break;
    if (IsWebUrl(url)) {
      fetch(url, file, &IconDownloader::StopRequested, this);
      KeepIfPicture(file);
    }
  }
  return Exists(png) || Exists(jpg) ? Outcome::kPresent : Outcome::kFailed;
} catch (...) {
  return Outcome::kFailed;
}

DWORD WINAPI IconDownloader::ThreadEntry(void* self) {
  static_cast<IconDownloader*>(self)->Run();
  return 0;
}

void IconDownloader::Run() noexcept {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (;;) {
    if (WaitForSingleObject(semaphore_, INFINITE) != WAIT_OBJECT_0 || stopping_) break;
    std::vector<Request> batch;
    try {
      std::lock_guard<std::mutex> hold(lock_);
      batch.assign(queue_.begin(), queue_.end());
    } catch (...) {
      continue;
    }
    for (const Request& request : batch) {
      if (stopping_) break;
      const Outcome outcome = EnsureIcon(config_, request);
      // An aborted download is no failure of the request; an icon in place is still told.
      if (stopping_ && outcome != Outcome::kPresent) break;
      if (outcome == Outcome::kPresent) {
        if (!config_.core_window) continue;
        SendMessageW(config_.core_window, kIconReadyMessage, static_cast<WPARAM>(request.hall_id),
                     reinterpret_cast<LPARAM>(request.game_id.c_str()));
      }
      std::lock_guard<std::mutex> hold(lock_);
      auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Request& r) {
        return r.hall_id == request.hall_id && r.game_id == request.game_id && r.url == request.url;
      });
      if (it == queue_.end()) continue;
      // A failed download is tried again at the next wake-up, a few times, and then given up:
      // an icon the servers do not have would otherwise be fetched on every wake-up for ever.
      if (outcome == Outcome::kFailed && ++it->attempts < kMaxAttempts) continue;
      queue_.erase(it);
    }
  }
  CoUninitialize();
}

size_t IconDownloader::queued() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

}  // namespace qorvin
