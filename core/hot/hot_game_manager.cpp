// The hot game list (see hot_game_manager.h): the download of a category's list and the reading
// of a list into `AddHotGame` events and icon requests.
#include "hot_game_manager.h"

#include <cstdio>

#include "com_ptr.h"
#include "game_info_text.h"
#include "text_convert.h"
#include "variant_holders.h"
#include "zkdata_to_script.h"

namespace qorvin {

namespace {

using fetchor::kStatusCompleted;
using fetchor::kStatusFailed;

// The hall id of a game that names none, from its "game_type".
void DeriveHallId(const ZkDataRef& game) {
  // A missing or non-integer "game_type" counts as kind 0, which falls to the default case below.
  const ZkDataRef type = game.HasKey("game_type") ? game.Item("game_type") : ZkDataRef();
  const int64_t kind = type && type.Type() == ZKDATA_INT ? type.GetInt() : 0;
  const ZkDataRef hall = game.Item("hallid");
  // Kinds 1, 2 and 3 pick the PC, Flash and emulator halls. Any other kind stores empty text,
  // which HallIdOf later reads as 0.
  switch (kind) {
    case 1: (void)hall.SetInt(static_cast<int32_t>(kHallPcGames)); break;
    case 2: (void)hall.SetInt(static_cast<int32_t>(kHallFlashGames)); break;
    case 3: (void)hall.SetInt(static_cast<int32_t>(kHallEmulatorGames)); break;
    default: (void)hall.SetText(std::string_view()); break;
  }
}

// "hallid" as a number: an integer as it is, a text by its leading decimal digits ("" is 0).
LONG HallIdOf(const ZkDataRef& value) {
  if (value.Type() == ZKDATA_INT) return static_cast<LONG>(value.GetInt());
  const std::wstring text = value.GetText();
  long long n = 0;
  for (wchar_t c : text) {
    // Parsing stops at the first non-digit, so "42abc" gives 42 and "x42" gives 0. Growth also
    // stops once n passes 0x7FFFFFFF.
    if (c < L'0' || c > L'9' || n > 0x7FFFFFFF) break;
    n = n * 10 + (c - L'0');
  }
  return static_cast<LONG>(n);
}

}  // namespace

CHotGameManager::~CHotGameManager() {
  // Cancels each URL still in running_, meaning those Download started that OnDownloadEvent has
  // not yet seen complete or fail.
  for (const std::string& url : running_) CFileDownloadManager::CancelDownloadFile(url.c_str());
}

// HandleList raises events only while both the owner and the callback stored here are set.
void CHotGameManager::Init(const Config& config, RaiseFn raise, void* owner) {
  config_ = config;
  raise_ = raise;
  owner_ = owner;
}

// After this, downloads still finish and icons are still queued, but no AddHotGame events are
// raised.
void CHotGameManager::Clear() noexcept {
  owner_ = nullptr;
  raise_ = nullptr;
}

void CHotGameManager::StartGetHotGame() {
  // Only the first call downloads. ChangeCategory, by contrast, downloads on every call.
  if (started_) return;
  started_ = true;
  Download(category_);
}

void CHotGameManager::ChangeCategory(LONG category) { Download(category); }

void CHotGameManager::Download(LONG category) {
  // The category is kept even if no download starts, so a later StartGetHotGame uses it. Category
  // 7 gives "/hotjs/hot_7.js" after the content server.
  category_ = category;
  wchar_t path[40];
  swprintf(path, 40, L"/hotjs/hot_%d.js", static_cast<int>(category));
  FileDownloadSetting setting;
  setting.url = ToAnsi(config_.content_server + path);
  setting.type = fetchor::kPlainHttpDownload;  // plain HTTP; the completion carries the bytes
  setting.reserved1 = 0;
  setting.reserved2 = 0;
  // Nothing is recorded or started when the URL converts to empty or no download function is
  // configured.
  if (setting.url.empty() || !config_.download) return;
  running_.insert(setting.url);
  config_.download(this, &setting);
}

void CHotGameManager::OnDownloadEvent(FileDownloadInfo* info) {
  // Progress events are ignored. Completion and failure both drop the URL from running_, but only
  // a completed download is parsed.
  if (!info || (info->status != kStatusCompleted && info->status != kStatusFailed)) return;
  running_.erase(info->url);
  if (info->status == kStatusCompleted) HandleList(info->result);
}

void CHotGameManager::HandleList(const std::string& text) noexcept try {
  std::string json;
  if (!PrepareGameInfoText(text, &json, /*not_found_test=*/false) || !config_.module) return;
  ZkDataRef list = ZkDataRef::Create(*config_.module);
  if (!list || list.SetFormat(ZKDATA_FORMAT_JSON) != S_OK) return;
  // The list must decode as a JSON map whose "games" entry is a list; otherwise nothing is raised
  // or queued.
  if (list.Decode(json.data(), json.size()) != 0 || list.Type() != ZKDATA_MAP || !list.HasKey("games")) return;
  const ZkDataRef games = list.Item("games");
  if (games.Type() != ZKDATA_LIST) return;
  raised_ = 0;
  const ULONG count = games.Size();
  // raised_ restarts at 0 for each list. It grows only when an event is attempted, so with no
  // owner the cap never ends the loop.
  for (ULONG i = 0; i < count && raised_ < kMaxGamesPerList; ++i) {
    const ZkDataRef game = games.Item(i);
    if (game.Type() != ZKDATA_MAP) continue;
    // The derived hall id is written into the decoded game itself, so the copy and the icon
    // request both see it.
    if (!game.HasKey("hallid")) DeriveHallId(game);
    const std::wstring gameId = game.HasKey("gameid") ? game.Item("gameid").GetText() : std::wstring();
    if (owner_ && raise_ && config_.loader) {
      // What the skin sees: texts widened from the thread's code page, lists left out.
      ZkDataRef copy = ZkDataRef::Create(*config_.module);
      const ULONG keys = game.Size();
      for (ULONG k = 0; copy && k < keys; ++k) {
        std::string key;
        const ZkDataRef value = game.ItemAt(k, &key);
        if (!value || key.empty()) continue;
        const ULONG type = value.Type();
        if (type == ZKDATA_LIST) continue;
        const ZkDataRef target = copy.Item(key.c_str());
        if (type == ZKDATA_STR) {
          (void)target.SetText(FromAnsi(value.GetBytes()).c_str());
        } else {
          VARIANT v;
          VariantInit(&v);
          V_VT(&v) = VT_DISPATCH;
          V_DISPATCH(&v) = value.get();
          (void)target.get()->put_Value(v);
        }
      }
      // Counted before conversion, so a game whose conversion fails still uses a slot of the cap.
      ++raised_;
      unique_variant object;
      if (copy && SUCCEEDED(ZkDataToScript(*config_.loader).Convert(copy.get(), object.put())))
        raise_(owner_, L"AddHotGame", object.get(), nullptr);
    }
    // Each map entry queues its icon at the front, whether or not an event was raised for it.
    if (config_.icons) config_.icons->QueueIcon(HallIdOf(game.Item("hallid")), gameId, std::wstring(), /*at_front=*/true);
  }
} catch (...) {
}

}  // namespace qorvin
