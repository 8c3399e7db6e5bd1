// The game information manager (see game_info_mgr.h).
#include "game_info_mgr.h"

#include <cstdio>
#include <vector>

#include "game_info_text.h"
#include "text_convert.h"

namespace qorvin {

namespace {

using fetchor::kStatusCompleted;

// Used when Config::download is null. The return value of DownloadFile is ignored.
void EngineDownload(FileDownloadEvent* event, const std::string& url) {
  FileDownloadSetting setting;
  setting.url = url;
  setting.type = fetchor::kPlainHttpDownload;  // plain HTTP; with no save path the completion carries the bytes
  CFileDownloadManager::DownloadFile(event, &setting);
}

// Accepts 1 to 20 ASCII digits. The empty string and "12a" both return false.
bool IsDecimalId(const std::wstring& id) {
  if (id.empty() || id.size() > 20) return false;
  for (wchar_t c : id) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

}  // namespace

// Never deleted, so the cache and pending maps outlive every caller and no destructor runs at
// exit.
CGameInfoMgr& CGameInfoMgr::Instance() {
  static CGameInfoMgr* manager = new CGameInfoMgr();  // lives until the process ends
  return *manager;
}

void CGameInfoMgr::Configure(const Config& config) {
  std::lock_guard<std::mutex> hold(lock_);
  config_ = config;
}

// Hall 1000002 and game L"501" give L"1000002-501". The 16-character buffer holds the longest int
// followed by "-".
std::wstring CGameInfoMgr::CacheKey(LONG hall_id, const std::wstring& game_id) {
  wchar_t prefix[16];
  swprintf(prefix, 16, L"%d-", static_cast<int>(hall_id));
  return prefix + game_id;
}

// RequestGameInfo calls this with lock_ held. Hall 1000003 puts the id straight into the co-maker
// URL. The other halls need a make_path result of 1 to 200 characters, which keeps the formatted
// path inside the 256-byte buffer.
std::string CGameInfoMgr::InfoUrl(LONG hall_id, const std::wstring& game_id) const {
  // Game ids reach the URL path: only decimal ids make one.
  if (!IsDecimalId(game_id)) return std::string();
  const char* pattern = nullptr;
  switch (hall_id) {
    case 1000001: pattern = "/pcgame/js/%s.js"; break;
    case 1000002: pattern = "/flashgame/js/%s.js"; break;
    case 1000006: pattern = "/emgame/js/%s.js"; break;
    case 1000003: return config_.comaker_flash_server + "/flash_game/lanternweb/detail/" + NarrowAscii(game_id) + ".js";
    default: return std::string();
  }
  const std::string path = config_.make_path ? config_.make_path(game_id) : std::string();
  if (path.empty() || path.size() > 200) return std::string();
  char buffer[256];
  snprintf(buffer, sizeof buffer, pattern, path.c_str());
  return config_.content_server + buffer;
}

// The cache lookup and the pending registration happen under lock_. The receiver call and the
// download start happen only after the lock is released. Exceptions are swallowed and leave no
// answer.
void CGameInfoMgr::RequestGameInfo(LONG hall_id, const std::wstring& game_id, GameInfoMgrEvent* receiver) noexcept try {
  ZkDataRef cached;
  std::string url;
  Downloader download = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto hit = cache_.find(CacheKey(hall_id, game_id));
    if (hit != cache_.end()) {
      cached = hit->second;
    } else {
      url = InfoUrl(hall_id, game_id);
      if (url.empty()) return;
      // An earlier entry for the URL stays, unless its receiver has gone away.
      auto placed = pending_.emplace(url, Pending{hall_id, game_id, receiver});
      // A second request for the same URL keeps the first entry and only fills a cleared receiver.
      // A download is started again either way.
      if (!placed.second && !placed.first->second.receiver) placed.first->second.receiver = receiver;
      download = config_.download ? config_.download : EngineDownload;
    }
  }
  if (cached) {
    if (receiver) receiver->OnGameInfo(hall_id, game_id, cached.get());
    return;
  }
  download(this, url);
} catch (...) {
}

// Entries stay in the map, so a later completion still fills the cache but calls nobody.
void CGameInfoMgr::ForgetReceiver(GameInfoMgrEvent* receiver) noexcept {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& entry : pending_) {
    if (entry.second.receiver == receiver) entry.second.receiver = nullptr;
  }
}

// Swapping into locals means the cached ZkDataRefs are released after the lock is dropped. With
// module null, later completions return before decoding.
void CGameInfoMgr::Forget() noexcept {
  std::map<std::string, Pending> pending;
  std::map<std::wstring, ZkDataRef> cache;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending.swap(pending_);
    cache.swap(cache_);
    config_.module = nullptr;
  }
}

void CGameInfoMgr::OnDownloadEvent(FileDownloadInfo* info) {
  if (!info || info->status != kStatusCompleted) return;
  HandleDownloaded(info->url, info->result);
}

// The text is decoded outside lock_, using the module read under it. The cache keeps a separate
// object filled by put_Value, while the receiver gets the decoded map itself. A URL with no
// pending entry caches nothing.
void CGameInfoMgr::HandleDownloaded(const std::string& url, const std::string& text) noexcept try {
  std::string json;
  if (!PrepareGameInfoText(text, &json)) return;
  const ZkDataModule* module = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    module = config_.module;
  }
  if (!module) return;
  ZkDataRef map = ZkDataRef::Create(*module);
  if (!map || map.SetFormat(ZKDATA_FORMAT_JSON) != S_OK) return;
  if (map.Decode(json.data(), json.size()) || map.Type() != ZKDATA_MAP) return;
  Pending request;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = pending_.find(url);
    if (it == pending_.end()) return;
    request = it->second;
    ZkDataRef copy = ZkDataRef::Create(*module);
    VARIANT v;
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = map.get();
    // If the copy cannot be made, the receiver is still answered but nothing is cached.
    if (copy && SUCCEEDED(copy.get()->put_Value(v))) cache_[CacheKey(request.hall_id, request.game_id)] = copy;
  }
  if (request.receiver) request.receiver->OnGameInfo(request.hall_id, request.game_id, map.get());
} catch (...) {
}

size_t CGameInfoMgr::cached() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cache_.size();
}

}  // namespace qorvin
