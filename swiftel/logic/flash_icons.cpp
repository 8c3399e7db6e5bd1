// The flash game window's icon downloader; see flash_icons.h.
#include "flash_icons.h"

#include <shlobj.h>
#include <urlmon.h>

#include <cstdio>
#include <vector>

#include "flash_command_line.h"
#include "game_path.h"

namespace qorvin::flash {
namespace {

// Queue starts the worker lazily, then adds requests under lock_ and counts each one on the
// semaphore. Run wakes on each count, copies the whole queue, and ensures an icon for each
// request. It posts kIconReadyMessage for each success and removes that request, while failures
// stay for the next wake-up. Stop sets stopping_, wakes the worker, joins it and drops the queue.
// Fetch only installs a file that passes LooksLikePicture.
constexpr LONGLONG kMaxIconBytes = 1024 * 1024;

bool Exists(const std::wstring& path) noexcept {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the file starts as a PNG or a JPEG picture and is small enough to be an icon.
bool LooksLikePicture(const std::wstring& path) noexcept {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  unsigned char head[8] = {};
  DWORD read = 0;
  // The size limit is checked before reading, and a file shorter than 4 bytes is rejected after
  // the read.
  const bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxIconBytes && ReadFile(file, head, 8, &read, nullptr);
  CloseHandle(file);
  if (!ok || read < 4) return false;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  // A PNG needs all 8 signature bytes, while a JPEG is recognised by its first three bytes (FF D8
  // FF).
  return (read == 8 && memcmp(head, kPng, 8) == 0) || (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff);
}

// Fetches an http URL into `target` through a partial file; true when the icon is in place.
bool Fetch(const std::wstring& url, const std::wstring& target) noexcept {
  if (url.rfind(L"http://", 0) != 0) return false;
  const std::wstring partial = target + L".part";
  // The partial file is deleted on any failure, so a rejected download never replaces or sits
  // beside the icon.
  if (FAILED(URLDownloadToFileW(nullptr, url.c_str(), partial.c_str(), 0, nullptr)) || !LooksLikePicture(partial) ||
      !MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

void CFlashIconDownloader::IconUrls(const Servers& servers, const Request& request, std::wstring* png,
                                    std::wstring* jpg) {
  png->clear();
  jpg->clear();
  // An explicit URL wins for every hall and is tried only as the PNG.
  if (!request.url.empty()) {
    *png = request.url;
    return;
  }
  const std::wstring& n = request.game;
  switch (request.hall) {
    case 1000001:
    case 1000002: {
      const std::wstring path = MakeGamePath(n);
      // A game path shorter than 6 characters leaves both URLs empty.
      if (path.size() < 6) return;
      const std::wstring folder = request.hall == 1000001 ? L"/001/" : L"/002/";
      *png = servers.picture + folder + path.substr(0, 6) + L"01_" + n + L".png_48-48.png";
      *jpg = servers.picture + folder + path.substr(0, 6) + L"01_" + n + L".jpg_48-48.jpg";
      return;
    }
    case 1000004:
      *png = servers.minigame + L"/game_icons/120x90/" + n + L".jpg";
      return;
    case 1000006: {
      int value = 0;
      // The value is the id's last two digits, for example "12345" gives 1, 12, 23, 34, 45, and
      // "7" gives 7, formatted as "07".
      for (const wchar_t c : n) value = (value * 10 + (c - L'0')) % 100;
      wchar_t d[8];
      swprintf(d, 8, value < 10 ? L"0%d" : L"%d", value);
      *png = servers.emulator + L"/icons/" + d + L"/" + n + L"_1.png_48-48.png";
      *jpg = servers.emulator + L"/icons/" + d + L"/" + n + L"_1.jpg_48-48.jpg";
      return;
    }
    default:
      return;
  }
}

void CFlashIconDownloader::Queue(HWND window, const std::wstring& relateFolder, const Servers& servers,
                                 const Request& request, bool atFront) noexcept try {
  if (request.hall == 1000005 || !IsSafeGameId(request.game)) return;
  if (!worker_) {
    window_ = window;
    folder_ = relateFolder;
    servers_ = servers;
    stopping_ = 0;
    // The count is capped at 200, so wake-ups beyond 200 outstanding are not counted, although
    // their requests stay in queue_.
    semaphore_ = CreateSemaphoreW(nullptr, 0, 200, nullptr);
    if (!semaphore_) return;
    worker_ = CreateThread(nullptr, 0, &ThreadEntry, this, 0, nullptr);
    if (!worker_) {
      CloseHandle(semaphore_);
      semaphore_ = nullptr;
      return;
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (atFront) queue_.push_front(request);
    else queue_.push_back(request);
  }
  ReleaseSemaphore(semaphore_, 1, nullptr);
} catch (...) {
}

void CFlashIconDownloader::Stop() noexcept {
  if (!worker_) return;
  // The flag is set before the wake-up, so the woken worker returns instead of processing the
  // queue.
  InterlockedExchange(&stopping_, 1);
  ReleaseSemaphore(semaphore_, 1, nullptr);
  WaitForSingleObject(worker_, INFINITE);
  CloseHandle(worker_);
  CloseHandle(semaphore_);
  worker_ = nullptr;
  semaphore_ = nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  queue_.clear();
}

DWORD WINAPI CFlashIconDownloader::ThreadEntry(void* self) {
  // URL monikers want COM on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<CFlashIconDownloader*>(self)->Run();
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

void CFlashIconDownloader::Run() noexcept {
  for (;;) {
    if (WaitForSingleObject(semaphore_, INFINITE) != WAIT_OBJECT_0 || stopping_) return;
    std::deque<Request> copy;
    try {
      std::lock_guard<std::mutex> hold(lock_);
      // Working on a copy keeps lock_ free during downloads, and requests queued meanwhile are
      // handled on their own wake-up.
      copy = queue_;
    } catch (...) {
      continue;
    }
    for (const Request& request : copy) {
      if (stopping_) return;
      if (!EnsureIcon(request)) continue;
      auto* id = new (std::nothrow) std::wstring(request.game);
      // A posted id belongs to the window, and it is deleted here only when the post fails.
      if (id && !PostMessageW(window_, kIconReadyMessage, static_cast<WPARAM>(request.hall), reinterpret_cast<LPARAM>(id)))
        delete id;
      std::lock_guard<std::mutex> hold(lock_);
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // Only the first entry matching hall, game and url is removed, so a duplicate request
        // stays queued.
        if (it->hall == request.hall && it->game == request.game && it->url == request.url) {
          queue_.erase(it);
          break;
        }
      }
    }
  }
}

bool CFlashIconDownloader::EnsureIcon(const Request& request) noexcept try {
  SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
  const std::wstring png = folder_ + L"\\" + request.game + L".png";
  const std::wstring jpg = folder_ + L"\\" + request.game + L".jpg";
  // An icon already in place counts as done without any download, and the JPEG is fetched only
  // when the PNG is still missing.
  if (Exists(png) || Exists(jpg)) return true;
  std::wstring pngUrl, jpgUrl;
  IconUrls(servers_, request, &pngUrl, &jpgUrl);
  if (!pngUrl.empty()) (void)Fetch(pngUrl, png);
  if (!Exists(png) && !jpgUrl.empty()) (void)Fetch(jpgUrl, jpg);
  return Exists(png) || Exists(jpg);
} catch (...) {
  return false;
}

}  // namespace qorvin::flash
