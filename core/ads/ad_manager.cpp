// The main advertisements (see ad_manager.h): the task document, the downloads it asks for, the
// PNG conversion of pictures, the rotation and the click.
#include "ad_manager.h"

#include <shellapi.h>

#include <cstdlib>
#include <ctime>

#include "download_place.h"
#include "image.h"
#include "text_convert.h"
#include "whole_file.h"

namespace qorvin {

namespace {

using fetchor::kStatusCompleted;
using fetchor::kStatusFailed;

std::string Text(const ZkDataRef& node) { return ToAnsi(node.GetText()); }

// Empty text gives the fallback, so a missing attribute keeps the caller's current value; other
// text goes through strtol, so "12x" gives 12 and "abc" gives 0.
int Number(const ZkDataRef& node, int fallback) {
  const std::string text = Text(node);
  if (text.empty()) return fallback;
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

bool IsWebUrl(const std::string& url) {
  return _strnicmp(url.c_str(), "http://", 7) == 0 || _strnicmp(url.c_str(), "https://", 8) == 0;
}

// True only for an existing plain file; a directory with that name counts as absent.
bool Exists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The elements of a node that holds one element (a map) or several (a list of maps).
std::vector<ZkDataRef> Elements(const ZkDataRef& node) {
  std::vector<ZkDataRef> out;
  if (node.Type() == ZKDATA_MAP) {
    out.push_back(node);
  } else if (node.Type() == ZKDATA_LIST) {
    const ULONG n = node.Size();
    for (ULONG i = 0; i < n; ++i) out.push_back(node.Item(i));
  }
  return out;
}

// Infoext 0 sets the main picture and click URL, replacing any earlier infoext 0 of the same item;
// infoext 1 appends every non-empty URL as an extra resource. A missing infoext reads as -1 and
// the node is ignored.
void ReadItemInfo(const ZkDataRef& info, CAdManager::Item* item) {
  if (info.Type() != ZKDATA_MAP) return;
  const int ext = Number(info.Item("infoext"), -1);
  if (ext == 0) {
    item->main.url = Text(info.Item("url"));
    item->click_url = Text(info.Item("clickurl"));
  } else if (ext == 1) {
    for (const ZkDataRef& entry : Elements(info.Item("urls"))) {
      const std::string url = Text(entry.Item("url"));
      if (!url.empty()) item->extra.push_back({url, std::string()});
    }
  }
}

void OpenWithShell(const std::wstring& url) {
  ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

// A timer sink takes precedence over the window; with neither, timers_ still points at the
// uncreated window_. The first task fetch is armed for one second after construction.
CAdManager::CAdManager(const Config& config, RaiseFn raise, void* owner)
    : config_(config), raise_(raise), owner_(owner) {
  if (!config_.open) config_.open = &OpenWithShell;
  if (config_.timer_sink) {
    timers_ = config_.timer_sink;
    timers_->Start(kTimerFetch, 1000);
  } else if (config_.timers && window_.Create(&CAdManager::TimerThunk, this)) {
    window_.Start(kTimerFetch, 1000);
  }
}

// The window goes first so no timer can call into a half-destroyed manager; each URL still in
// running_ is cancelled so the engine does not call back later.
CAdManager::~CAdManager() {
  window_.Destroy();
  if (config_.timer_sink) {
    for (UINT_PTR id : {kTimerFetch, kTimerRetry, kTimerRotate}) config_.timer_sink->Stop(id);
  }
  for (const std::string& url : running_) CFileDownloadManager::CancelDownloadFile(url.c_str());
}

void CAdManager::TimerThunk(void* self, UINT_PTR id) { static_cast<CAdManager*>(self)->OnTimer(id); }

// The fetch timer is one-shot here; HandleTask rearms it on the task's schedule. Each retry firing
// counts first: with retries_ = 2, firings one and two fetch, the third stops the timer without
// fetching.
void CAdManager::OnTimer(UINT_PTR id) {
  switch (id) {
    case kTimerFetch:
      timers_->Stop(kTimerFetch);
      FetchTask();
      break;
    case kTimerRetry:
      if (++retryCount_ > retries_) {
        timers_->Stop(kTimerRetry);
      } else {
        FetchTask();
      }
      break;
    case kTimerRotate:
      ShowNext();
      break;
    default:
      break;
  }
}

// The URL is recorded before the engine is asked, so the destructor can cancel it even if the
// engine answers synchronously. The task is requested with an empty save path and its document
// arrives as info->result.
void CAdManager::Download(const std::string& url, const std::string& save_path) {
  if (!config_.download) return;
  FileDownloadSetting setting;
  setting.url = url;
  setting.type = fetchor::kPlainHttpDownload;
  setting.reserved1 = 1;
  setting.reserved2 = 0;
  setting.savePath = save_path;
  running_.insert(url);
  config_.download(this, &setting);
}

void CAdManager::FetchTask() { Download(config_.task_url, std::string()); }

// Every advertisement file lands in the advertisements' own folder under a name made from its
// URL: a picture first as "<hash>.download" until it has been decoded (then "<hash>.png"), an
// extra resource with its URL's extension when that is one a resource may have.
std::string CAdManager::LocalPathFor(const std::string& url, bool main) const {
  // A non-web URL yields an empty path, which makes every caller skip the download.
  if (!IsWebUrl(url)) return std::string();
  const std::wstring extension =
      main ? std::wstring(L".download") : trust::ExtensionFromUrl(url, L".swf|.png|.jpg|.jpeg|.gif|.bmp", L".dat");
  const std::wstring path =
      trust::PlaceDownload(FromAnsi(config_.temp_folder), trust::DownloadKind::kAdvertisement, url, extension);
  const std::string narrow = ToAnsi(path);
  // The wide path must survive the round trip through the ANSI code page; otherwise the empty
  // result keeps the engine from writing under a changed name.
  return FromAnsi(narrow) == path ? narrow : std::string();
}

bool CAdManager::HandleTask(const std::string& document) {
  if (!config_.module) return false;
  ZkDataRef tree = ZkDataRef::Create(*config_.module);
  // A document that fails to decode returns false before items_ is touched, so the previous
  // advertisements keep rotating.
  if (!tree || tree.SetFormat(ZKDATA_FORMAT_XML) != S_OK || tree.SetFlag(ZKDATA_XML_ELEMENTS, true) != S_OK) return false;
  if (tree.Decode(document.data(), document.size()) != 0 || !tree.HasKey("adconfig")) return false;
  const ZkDataRef root = tree.Item("adconfig");
  // The schedule and the list of advertisements.
  const ZkDataRef general = root.Item("general@");
  // Absent schedule attributes keep the values held from defaults or an earlier task.
  retries_ = Number(general.Item("retrys"), retries_);
  retrySeconds_ = Number(general.Item("retrysec"), retrySeconds_);
  checkHours_ = Number(general.Item("check_hour"), checkHours_);
  containerUrl_ = Text(root.Item("flash_container"));
  items_.clear();
  turnSeconds_ = Number(root.Item("main_ads@").Item("turn_playsec"), 0);
  for (const ZkDataRef& element : Elements(root.Item("main_ads"))) {
    Item item;
    const ZkDataRef attributes = element.Item("item@");
    item.index = Text(attributes.Item("index"));
    item.ver = Text(attributes.Item("ver"));
    const ZkDataRef content = element.Item("item");
    const std::vector<ZkDataRef> parts = Elements(content);
    if (parts.empty()) continue;
    // Only the first part's deltime counts; a missing or malformed one gives -1, which the expiry
    // test below treats as expired, so that item is never downloaded or shown.
    item.expiry = ParseExpiry(Text(parts[0].Item("deltime")));
    // With several "iteminfo" every one is read, the first included.
    for (const ZkDataRef& part : parts) ReadItemInfo(part.Item("iteminfo"), &item);
    items_.push_back(std::move(item));
  }
  // The player container, then every advertisement still shown and not yet on disk.
  if (IsWebUrl(containerUrl_) && !config_.container_path.empty()) Download(containerUrl_, config_.container_path);
  const int64_t now = _time64(nullptr);
  for (Item& item : items_) {
    if (!item.main.path.empty() || item.expiry <= now) continue;
    const std::string path = LocalPathFor(item.main.url, true);
    if (!path.empty()) Download(item.main.url, path);
    for (const Resource& extra : item.extra) {
      const std::string extraPath = LocalPathFor(extra.url, false);
      if (!extraPath.empty()) Download(extra.url, extraPath);
    }
  }
  // A task was read: no more retries; the checks and the rotation run on its schedule.
  retryCount_ = 0;
  // Reading a task resets the retry count for the next failure. A check_hour of 0 or less leaves
  // the fetch timer stopped, so the task is not fetched again; e.g. check_hour 2 gives a 7,200,000
  // ms period, and a count too large for a timer is held at the longest period.
  timers_->Stop(kTimerRetry);
  if (checkHours_ > 0) timers_->Start(kTimerFetch, TimerSink::Period(checkHours_, 3600000));
  if (turnSeconds_ > 0) timers_->Start(kTimerRotate, TimerSink::Period(turnSeconds_, 1000));
  return true;
}

void CAdManager::OnDownloadEvent(FileDownloadInfo* info) {
  // Progress notifications are ignored; only a completed or failed download ends the URL's entry
  // in running_.
  if (!info || (info->status != kStatusCompleted && info->status != kStatusFailed)) return;
  running_.erase(info->url);
  if (info->url == config_.task_url) {
    if (info->status == kStatusCompleted && HandleTask(info->result)) return;
    // A failed fetch: every ten minutes until a task was read, then on the task's schedule.
    if (checkHours_ < 0) {
      timers_->Start(kTimerRetry, 600000);
    } else if (retryCount_ == 0) {
      timers_->Start(kTimerRetry, TimerSink::Period(retrySeconds_ > 0 ? retrySeconds_ : 10, 1000));
    }
    return;
  }
  // The container needs no processing once on disk, and a failed resource keeps an empty path.
  if (info->url == containerUrl_ || info->status != kStatusCompleted) return;
  OnResource(info->url);
}

void CAdManager::OnResource(const std::string& url) {
  // One URL may serve several items or both a main picture and an extra resource, so every item is
  // checked.
  bool mainSet = false;
  for (Item& item : items_) {
    if (item.main.url == url) {
      const std::string downloaded = LocalPathFor(url, true);
      if (downloaded.empty()) continue;
      std::string path = downloaded;
      const std::wstring wide = FromAnsi(path);
      std::string bytes;
      const DWORD read = ReadWholeFile(wide.c_str(), kMaxImageBytes, &bytes);
      if (read == ERROR_FILE_TOO_LARGE) {
        DeleteFileW(wide.c_str());  // beyond what any picture may be: never offered
        continue;
      }
      // Any other read failure leaves the path empty, so the item is skipped by ShowNext.
      if (read != 0) continue;
      // The picture's own type decides its name: a PNG keeps its bytes, anything else the image
      // kit decodes becomes one; what does not decode is offered as it arrived.
      const std::string converted = path.substr(0, path.size() - std::string(".download").size()) + ".png";
      Image image;
      if (DetectImageFormat(bytes.data(), bytes.size()) == ImageFormat::kPng &&
          DecodeImage(bytes.data(), bytes.size(), &image) == ImageError::kOk) {
        // If the rename fails the picture is still offered under its ".download" name.
        if (MoveFileExW(wide.c_str(), FromAnsi(converted).c_str(), MOVEFILE_REPLACE_EXISTING)) path = converted;
      } else {
        std::string encoded;
        if (DecodeImage(bytes.data(), bytes.size(), &image) == ImageError::kOk &&
            EncodePng(image, &encoded) == ImageError::kOk &&
            WriteWholeFileAtomically(FromAnsi(converted).c_str(), encoded.data(), encoded.size()) == 0) {
          // The original is deleted only after the PNG was written whole, so a failure leaves the
          // arrival intact.
          DeleteFileW(wide.c_str());
          path = converted;
        }
      }
      item.main.path = path;
      mainSet = true;
    }
    for (Resource& extra : item.extra)
      if (extra.url == url) extra.path = LocalPathFor(url, false);
  }
  // Only the first usable picture starts the display at once; later arrivals wait for the
  // rotation.
  if (mainSet && (current_ < 0 || current_ >= static_cast<int>(items_.size()))) ShowNext();
}

void CAdManager::ShowNext() {
  const int n = static_cast<int>(items_.size());
  // Starts after the current item and wraps: with 4 items and current_ 2, it checks 3, 0, 1, 2.
  // With no items the loop never runs, so the modulo never divides by zero.
  const int start = (current_ >= 0 && current_ < n) ? current_ + 1 : 0;
  const int64_t now = _time64(nullptr);
  VARIANT code, path;
  VariantInit(&code);
  VariantInit(&path);
  V_VT(&code) = VT_I4;
  V_I4(&code) = -1;
  V_VT(&path) = VT_BSTR;
  current_ = -1;
  for (int k = 0; k < n; ++k) {
    const int i = (start + k) % n;
    // Expiry is checked again at show time, so an item that expires while running drops out of the
    // rotation.
    if (!items_[i].main.path.empty() && items_[i].expiry > now) {
      current_ = i;
      V_I4(&code) = 0;
      break;
    }
  }
  V_BSTR(&path) = SysAllocString(current_ >= 0 ? FromAnsi(items_[current_].main.path).c_str() : L"");
  if (raise_) raise_(owner_, L"ShowNextMainAd", &code, &path);
  // Only the BSTR owns memory; the VT_I4 code needs no clearing.
  VariantClear(&path);
}

void CAdManager::Click() {
  // Without a current item (none shown yet, or none usable) a click does nothing.
  if (current_ < 0 || current_ >= static_cast<int>(items_.size())) return;
  const std::string& url = items_[current_].click_url;
  // Only a web page is opened; anything else from the service could start a program.
  if (url.empty() || !IsWebUrl(url) || !config_.open) return;
  config_.open(FromAnsi(url));
}

std::wstring CAdManager::ContainerPath() const {
  const std::wstring path = FromAnsi(config_.container_path);
  return !path.empty() && Exists(path) ? path : std::wstring();
}

std::wstring CAdManager::BigViewPath() const {
  if (current_ < 0 || current_ >= static_cast<int>(items_.size())) return std::wstring();
  const Item& item = items_[current_];
  // Only the first extra resource is used, and only after its download completed.
  if (item.extra.empty() || item.extra[0].path.empty()) return std::wstring();
  const std::wstring path = FromAnsi(item.extra[0].path);
  return Exists(path) ? path : std::wstring();
}

int64_t CAdManager::ParseExpiry(const std::string& text) {
  // "YYYY-MM-DD hh:mm:ss": "-" as the 5th and 8th character, ":" as the 14th and 17th.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return -1;
  // Each field must be all digits; values are not range-checked, so _mktime64 normalizes them,
  // e.g. month 13 rolls into January of the next year. Characters after the 19th are ignored.
  auto field = [&](size_t at, size_t width, int* out) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!field(0, 4, &year) || !field(5, 2, &month) || !field(8, 2, &day) || !field(11, 2, &hour) ||
      !field(14, 2, &minute) || !field(17, 2, &second))
    return -1;
  if (year < 1970) return -1;
  std::tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A tm_isdst of -1 lets _mktime64 decide whether daylight saving applies at that local time.
  local.tm_isdst = -1;
  const __time64_t seconds = _mktime64(&local);
  // A conversion failure or a negative result gives -1, the same "treat as expired" value as a
  // malformed text.
  return seconds < 0 ? -1 : static_cast<int64_t>(seconds);
}

}  // namespace qorvin
