// The tips (see tips_manager.h): the schedule, the document, the shown ids and their file.
#include "tips_manager.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "com_ptr.h"
#include "script_members.h"
#include "text_convert.h"
#include "whole_file.h"

namespace qorvin {

namespace {

using fetchor::kStatusCompleted;
using fetchor::kStatusFailed;

// Missing or non-numeric text gives 0, which callers read as "no id" or as a bad period.
LONG Number(const ZkDataRef& node) { return static_cast<LONG>(std::wcstol(node.GetText().c_str(), nullptr, 10)); }

bool IsWebUrl(const std::wstring& url) {
  return _wcsnicmp(url.c_str(), L"http://", 7) == 0 || _wcsnicmp(url.c_str(), L"https://", 8) == 0;
}

}  // namespace

CTipsManager::~CTipsManager() { Stop(); }

// TimerWindow hands back the owner pointer given in Init, which is this manager.
void CTipsManager::TimerThunk(void* self, UINT_PTR id) { static_cast<CTipsManager*>(self)->OnTimer(id); }

void CTipsManager::Init(const Config& config, RaiseFn raise, void* owner) {
  config_ = config;
  raise_ = raise;
  owner_ = owner;
  // Creates the folders above the tips file: "C:\a\b\Tips.cfg" gives "C:\a\b". A name without a
  // backslash creates nothing.
  const size_t cut = config_.tips_file.find_last_of(L'\\');
  if (cut != std::wstring::npos) SHCreateDirectoryExW(nullptr, config_.tips_file.substr(0, cut).c_str(), nullptr);
  // The shown ids are loaded before any timer starts, so the first document is checked against
  // them.
  LoadShown();
  // A test sink comes first. With timers false and no sink, timers_ stays on window_, and its
  // Start does nothing without a window.
  if (config_.timer_sink) {
    timers_ = config_.timer_sink;
    timers_->Start(kTimerFetch, config_.first_fetch_ms);
  } else if (config_.timers && window_.Create(&CTipsManager::TimerThunk, this)) {
    window_.Start(kTimerFetch, config_.first_fetch_ms);
  }
}

void CTipsManager::Stop() noexcept {
  window_.Destroy();
  // Destroying the window killed its timers. A sink's timers are stopped here by hand, and timers_
  // points back at window_.
  if (timers_ != &window_) {
    timers_->Stop(kTimerFetch);
    timers_->Stop(kTimerRetry);
    timers_ = &window_;
  }
  if (!running_.empty()) CFileDownloadManager::CancelDownloadFile(running_.c_str());
  running_.clear();
  // With raise_ null, a later HandleDocument decodes but raises nothing.
  raise_ = nullptr;
}

void CTipsManager::OnTimer(UINT_PTR id) {
  if (id == kTimerFetch) {
    // The timers repeat, so each one is stopped before its fetch. The next start comes only from
    // OnDownloadEvent.
    timers_->Stop(kTimerFetch);
    Fetch();
  } else if (id == kTimerRetry) {
    timers_->Stop(kTimerRetry);
    // retryCount_ is never reset. Once it reaches retries_, a failed fetch starts no timer and
    // fetching ends for the process.
    ++retryCount_;
    Fetch();
  }
}

void CTipsManager::Fetch() {
  if (!config_.download || config_.url.empty()) return;
  wchar_t suffix[32];
  // The tick count makes each fetch URL differ. The "&" expects config_.url to already hold a
  // query.
  swprintf(suffix, 32, L"&rd=%d", static_cast<int>(GetTickCount()));
  FileDownloadSetting setting;
  setting.url = ToAnsi(config_.url + suffix);
  setting.type = fetchor::kPlainHttpDownload;
  setting.reserved1 = 0;
  setting.reserved2 = 0;
  // The URL is recorded before the call, so an event raised during or after DownloadFile matches
  // it.
  running_ = setting.url;
  config_.download(this, &setting);
}

void CTipsManager::OnDownloadEvent(FileDownloadInfo* info) {
  // Progress events and events of an older URL are ignored. Only the final status of the current
  // fetch counts.
  if (!info || info->url != running_ || (info->status != kStatusCompleted && info->status != kStatusFailed)) return;
  running_.clear();
  if (info->status == kStatusCompleted && HandleDocument(info->result)) {
    // On success the next fetch follows nextSeconds_: 10800 gives 10,800,000 ms.
    timers_->Start(kTimerFetch, TimerSink::Period(nextSeconds_, 1000));
    return;
  }
  // A failed download or an undecodable document gets a retry after retrySeconds_, if retries
  // remain.
  if (retryCount_ < retries_) timers_->Start(kTimerRetry, TimerSink::Period(retrySeconds_, 1000));
}

bool CTipsManager::HandleDocument(const std::string& document) {
  if (!config_.module) return false;
  ZkDataRef tree = ZkDataRef::Create(*config_.module);
  if (!tree || tree.SetFormat(ZKDATA_FORMAT_XML) != S_OK || tree.SetFlag(ZKDATA_XML_ELEMENTS, true) != S_OK) return false;
  if (tree.Decode(document.data(), document.size()) != 0 || !tree.HasKey("tipsconfig")) return false;
  const ZkDataRef settings = tree.Item("tipsconfig@");
  if (settings.HasKey("retrys")) retries_ = Number(settings.Item("retrys"));
  // An absent "retrysec" keeps the earlier value. Zero, negative or non-numeric text falls back to
  // 300.
  retrySeconds_ = settings.HasKey("retrysec") ? Number(settings.Item("retrysec")) : retrySeconds_;
  if (retrySeconds_ < 1) retrySeconds_ = 300;
  nextSeconds_ = settings.HasKey("next") ? Number(settings.Item("next")) : nextSeconds_;
  if (nextSeconds_ < 1) nextSeconds_ = 10800;

  const ZkDataRef root = tree.Item("tipsconfig");
  // The settings above already apply, so a document without a tip still counts as handled.
  if (root.Type() != ZKDATA_MAP || !root.HasKey("tips@")) return true;
  const ZkDataRef tip = root.Item("tips@");
  const LONG id = Number(tip.Item("id"));
  if (id <= 0) return true;
  for (LONG shown : shown_)
    if (shown == id) return true;
  const std::wstring url = tip.Item("url").GetText();
  if (!IsWebUrl(url)) return true;  // a tip shows a web page, nothing else

  com_ptr<IDispatchEx> object = config_.loader ? config_.loader->NewObject() : com_ptr<IDispatchEx>();
  // The id is recorded before any raise, even without a loader, so a tip is never offered twice.
  // Past 16 ids, the oldest are dropped.
  shown_.push_front(id);
  while (shown_.size() > kMaxShownIds) shown_.pop_back();
  SaveShown();
  if (!object) return true;
  // A missing placement key gives 0.
  for (const char* name : {"alignx", "aligny", "left", "top", "width", "height", "interval", "topmost"}) {
    const std::wstring key(name, name + strlen(name));
    (void)PutScriptInt(object.get(), key.c_str(), Number(tip.Item(name)));
  }
  (void)PutScriptText(object.get(), L"url", url);
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_DISPATCH;
  // The VARIANT borrows the pointer without AddRef. object keeps it alive through raise_, so no
  // VariantClear is needed.
  V_DISPATCH(&value) = object.get();
  if (raise_) raise_(owner_, L"Tips", &value, nullptr);
  return true;
}

std::wstring CTipsManager::FormatIds(const std::deque<LONG>& ids) {
  std::wstring text;
  // For example, {9,7,3} gives "|9|7|3", and an empty deque gives "".
  for (LONG id : ids) text += L"|" + std::to_wstring(id);
  return text;
}

std::deque<LONG> CTipsManager::ParseIds(const std::wstring& text) {
  std::deque<LONG> ids;
  if (text.size() >= 260) return ids;
  size_t at = 0;
  while (at < text.size() && ids.size() < kMaxShownIds) {
    // Space or bar separates the ids. "|9|7" splits into "", "9" and "7"; the empty part parses to
    // 0 and is skipped, leaving {9,7}.
    const size_t end = text.find_first_of(L" |", at);
    const std::wstring part = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    const long id = std::wcstol(part.c_str(), nullptr, 10);
    if (id > 0) ids.push_back(static_cast<LONG>(id));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return ids;
}

void CTipsManager::LoadShown() {
  shown_.clear();
  std::string bytes;
  // At most 4096 bytes are read. A missing or unreadable file leaves shown_ empty.
  if (config_.tips_file.empty() || ReadWholeFile(config_.tips_file.c_str(), 4096, &bytes) != 0) return;
  // The bytes are taken as UTF-16LE: an odd trailing byte is dropped, and the text is cut at its
  // first zero character.
  std::wstring text(bytes.size() / 2, L'\0');
  if (!text.empty()) memcpy(&text[0], bytes.data(), text.size() * 2);
  const size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  shown_ = ParseIds(text);
}

void CTipsManager::SaveShown() {
  if (config_.tips_file.empty()) return;
  std::wstring text = FormatIds(shown_);
  // The zero character written here is where LoadShown cuts the text.
  text.push_back(L'\0');
  // Failures are ignored: the tip is shown anyway.
  (void)WriteWholeFileAtomically(config_.tips_file.c_str(), text.data(), text.size() * sizeof(wchar_t));
}

}  // namespace qorvin
