// The local game library (see game_manager.h): the list, "games.xml", the events and the merge
// of server information.
#include "game_manager.h"

#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

#include "device_names.h"
#include "error_box.h"
#include "script_data_loader.h"
#include "server_text.h"
#include "variant_holders.h"
#include "whole_file.h"
#include "zkdata_to_script.h"

namespace qorvin {

namespace {

// Type codes as ZkDataRef::Type() reports them; kTypeNone is the empty type that Save turns into
// an empty text.
constexpr ULONG kTypeNone = 0, kTypeStr = 1, kTypeInt = 2, kTypeList = 3, kTypeMap = 4;
// A text value reporting this subtype through IZkData3 is always rewritten by CleanValue, even
// when its bytes already pass NeedsCleaning.
constexpr ULONG kSubTypeData = 11;
// Load and Save both set this format and flag on their document, so the file is read back in the
// same dialect it was written in.
constexpr uint32_t kFormatXml = 1;
constexpr uint32_t kXmlElements = 0x2000;
// CleanValue is called with depth 0 for an entry's info; a map or list reached at depth 4 or
// deeper is replaced by an empty text.
constexpr int kMaxValueDepth = 4;
// Bound on a cleaned text in characters (CleanText) and on a raw byte string before it counts as
// needing cleaning (NeedsCleaning).
constexpr size_t kMaxTextChars = 64 * 1024;

// Decimal text as a 32-bit number: white space, sign, leading digits; saturates.
LONG ParseLong(const std::wstring& text) noexcept {
  // Example: "  -12x" skips the blanks, takes the sign, reads 1 and 2 and stops at "x", giving
  // -12; text without digits gives 0.
  size_t i = 0;
  while (i < text.size() && iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Stopping once past 2^32 keeps the long long far from overflow; any value that large
    // saturates below anyway, so "99999999999" ends as LONG_MAX.
    if (value > 1LL << 32) break;
  }
  if (negative) value = -value;
  return static_cast<LONG>(std::max<long long>(LONG_MIN, std::min<long long>(LONG_MAX, value)));
}

// Integers are clamped to 32 bits, texts are parsed by ParseLong, and maps, lists, empty values or
// a throwing GetText all give 0.
LONG IntOf(const ZkDataRef& value) noexcept {
  const ULONG type = value.Type();
  if (type == kTypeInt) {
    const int64_t v = value.GetInt();
    return static_cast<LONG>(std::max<int64_t>(LONG_MIN, std::min<int64_t>(LONG_MAX, v)));
  }
  if (type == kTypeStr) {
    try {
      return ParseLong(value.GetText());
    } catch (...) {
    }
  }
  return 0;
}

// Integers come back as decimal text, so an id stored as the integer 123 reads as "123"; maps,
// lists and empty values give "".
std::wstring TextOf(const ZkDataRef& value) {
  if (value.Type() == kTypeStr) return value.GetText();
  if (value.Type() == kTypeInt) return std::to_wstring(value.GetInt());
  return std::wstring();
}

// A key the element dialect writes as an element name and reads back as the same key: an XML
// name of ASCII letters, digits, "_", "-" and ".", not starting with a digit, "-" or ".".
bool IsElementName(const std::string& key) noexcept {
  // Example: "name" and "a-9" pass; "9a", "-a", "a b" and "" fail, as does any key longer than 128
  // bytes.
  if (key.empty() || key.size() > 128) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
    // The first character must be a letter or "_"; later ones may also be a digit, "-" or ".".
    if (!alpha && (i == 0 || !more)) return false;
  }
  // "xml" in any case is reserved.
  return !(key.size() >= 3 && (key[0] | 0x20) == 'x' && (key[1] | 0x20) == 'm' && (key[2] | 0x20) == 'l');
}

// Two passes: the first call asks for the length, the second fills a buffer of that size; an empty
// input, one beyond int range or a failed size query gives "".
std::wstring Widen(const std::string& bytes, UINT code_page, DWORD flags) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  const int n = MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
}

// Characters XML 1.0 cannot carry even escaped become blanks; text is bounded.
std::wstring CleanText(std::wstring text) {
  if (text.size() > kMaxTextChars) text.resize(kMaxTextChars);
  for (wchar_t& c : text) {
    if ((c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0xFFFE || c == 0xFFFF) c = L' ';
  }
  return text;
}

// True when the bytes are too long, hold a control byte other than tab, newline or carriage
// return, or IsUtf8Text rejects them.
bool NeedsCleaning(const std::string& bytes) {
  if (bytes.size() > kMaxTextChars) return true;
  for (unsigned char c : bytes) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return !IsUtf8Text(bytes);
}

// 0 when the value is null, does not offer IZkData3, or get_SubType fails.
ULONG SubTypeOf(const ZkDataRef& value) {
  ULONG sub = 0;
  com_ptr<IZkData3> v3;
  if (value.get() && SUCCEEDED(value.get()->QueryInterface(IID_IZkData3, v3.put_void())) && v3) {
    if (FAILED(v3->get_SubType(&sub))) sub = 0;
  }
  return sub;
}

// Brings a value that came from outside (a script's record, server information) into a shape
// that survives the XML round trip: map keys that are element names, lists of maps only, texts
// in UTF-8 without control characters (bytes that are not UTF-8 are read as GBK, the code page
// of the servers' scripts), nesting bounded.
void CleanValue(const ZkDataRef& value, int depth) {
  switch (value.Type()) {
    case kTypeStr: {
      const std::string bytes = value.GetBytes();
      // Clean UTF-8 texts of another subtype are left untouched, so most loaded values cost only
      // the scan in NeedsCleaning.
      if (SubTypeOf(value) == kSubTypeData || NeedsCleaning(bytes)) {
        const std::wstring wide = WidenServerText(bytes);
        (void)value.SetText(CleanText(wide).c_str());
      }
      return;
    }
    case kTypeMap: {
      // A map at the depth bound becomes an empty text, which drops all its children at once.
      if (depth >= kMaxValueDepth) {
        (void)value.SetText(L"");
        return;
      }
      // Keys are gathered first and erased after the walk, since erasing while walking by index
      // would shift the positions ItemAt reads.
      std::vector<std::string> drop;
      const ULONG n = value.Size();
      for (ULONG i = 0; i < n; ++i) {
        std::string key;
        ZkDataRef child = value.ItemAt(i, &key);
        if (!IsElementName(key)) {
          drop.push_back(key);
        } else {
          CleanValue(child, depth + 1);
        }
      }
      for (const std::string& key : drop) {
        // Keys come back from MapGetItem in the ANSI code page; MapErase takes UTF-16.
        const std::wstring wide = Widen(key, CP_THREAD_ACP, 0);
        unique_bstr name = unique_bstr::from(wide.c_str(), static_cast<UINT>(wide.size()));
        // A non-empty key whose BSTR could not be made stays in place; only the empty key is
        // erased with a null name.
        if (name.get() || key.empty()) (void)value.get()->MapErase(name.get());
      }
      return;
    }
    case kTypeList: {
      const ULONG n = value.Size();
      // A list is kept only when every item is a map and the depth allows; an empty list passes
      // this test and stays an empty list.
      bool maps = depth < kMaxValueDepth;
      for (ULONG i = 0; i < n && maps; ++i) maps = value.Item(i).Type() == kTypeMap;
      // Example: a list holding a map and a text, or a list at depth 4, becomes an empty text.
      if (!maps) {
        (void)value.SetText(L"");
        return;
      }
      for (ULONG i = 0; i < n; ++i) CleanValue(value.Item(i), depth + 1);
      return;
    }
    default:
      return;
  }
}

// source is handed to put_Value as a borrowed VT_DISPATCH: no reference is added or released here,
// so the caller keeps it alive during the call.
HRESULT PutCopy(const ZkDataRef& target, IZkData* source) noexcept {
  if (!target || !source) return E_POINTER;
  VARIANT v;
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = source;
  return target.get()->put_Value(v);
}

// When the BSTR cannot be made the event is silently not raised.
void RaiseWithBstr(GameLibraryServices::Events* events, const wchar_t* event, const std::wstring& text,
                   const VARIANT* p2) {
  unique_variant p1;
  if (FAILED(p1.set_bstr(text))) return;
  events->Raise(event, p1.get(), p2);
}

// Creates a game's own folder. The game data root normally exists, so one call does it; only
// when it does not is the whole chain made. (In a root that holds thousands of game folders each
// lookup of a new name is a scan of the folder under Wine, so the fewer the better.)
void CreateGameFolder(const std::wstring& folder) {
  // An existing folder counts as success; otherwise SHCreateDirectoryExW builds the missing
  // parents too, and any failure there is ignored.
  if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return;
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
}

}  // namespace

std::string LocalTimeText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The text is 19 characters plus its terminator for four-digit years, well inside the 32-byte
  // buffer.
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  return text;
}

CGameManager::CGameManager(const ZkDataModule* module, ScriptDataLoader* loader) noexcept
    : module_(module), loader_(loader) {}

CGameManager::~CGameManager() = default;

bool CGameManager::IsSafeGameId(const std::wstring& id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  for (wchar_t c : id) {
    const bool ok = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' ||
                    c == L'-';
    if (!ok) return false;
  }
  // The device-name check runs only after the character check, so it sees nothing but plain ASCII
  // names.
  return !IsDeviceName(id);
}

// Without a module the result is an empty reference; callers test it before use or write into it
// through calls whose results are ignored.
ZkDataRef CGameManager::NewValue() const noexcept { return module_ ? ZkDataRef::Create(*module_) : ZkDataRef(); }

// The lock is held across Load and the events it raises, so a script calling back during loading
// re-enters on the same thread.
void CGameManager::Init(const std::wstring& game_data_root, const GameLibraryServices& services) noexcept try {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (initialised_ || !services.events || game_data_root.empty()) return;
  // Marked before Load so that a second call, even one made from a load event, returns at once.
  initialised_ = true;
  services_ = services;
  root_ = game_data_root;
  file_path_ = root_ + L"\\Config\\games.xml";
  // The Config folder is created even when no file exists yet, so the first Save can write there;
  // a failure is ignored here and would show up in Save.
  SHCreateDirectoryExW(nullptr, (root_ + L"\\Config").c_str(), nullptr);
  Load();
} catch (...) {
}

void CGameManager::Load() noexcept try {
  std::string bytes;
  // A read failure or an empty file leaves the library empty without any event.
  if (ReadWholeFile(file_path_.c_str(), kMaxFileBytes, &bytes) || bytes.empty()) return;
  ZkDataRef doc = NewValue();
  // Both settings must give exactly S_OK, not merely a success code, before decoding starts.
  if (!doc || doc.SetFlag(kXmlElements, true) != S_OK || doc.SetFormat(kFormatXml) != S_OK) return;
  if (doc.Decode(bytes.data(), bytes.size())) return;
  // The raw bytes are freed early, since the decoded document now holds the data and a file may be
  // up to kMaxFileBytes.
  bytes.clear();
  if (!doc.HasKey("Games")) return;
  const ZkDataRef games = doc.Item("Games");
  std::vector<ZkDataRef> records;
  // A single Game record decodes as a map and several as a list, so both shapes are gathered into
  // one list of records.
  if (games.Type() == kTypeMap) {
    records.push_back(games);
  } else if (games.Type() == kTypeList) {
    const ULONG n = games.Size();
    for (ULONG i = 0; i < n; ++i) records.push_back(games.Item(i));
  }
  std::set<std::wstring> seen;
  std::vector<GameItem> loaded;
  for (const ZkDataRef& record : records) {
    // Entries beyond kMaxGames are dropped, and the later Save then writes a file without them.
    if (loaded.size() >= kMaxGames) break;
    if (record.Type() != kTypeMap || !record.HasKey("Game")) continue;
    ZkDataRef game = record.Item("Game");
    if (game.Type() != kTypeMap || !game.HasKey("id")) continue;
    GameItem item;
    item.id = TextOf(game.Item("id"));
    // The first record of an id wins; later duplicates and ids that are not path-safe are skipped.
    if (!IsSafeGameId(item.id) || !seen.insert(item.id).second) continue;
    item.hall = game.HasKey("hallid") ? IntOf(game.Item("hallid")) : 0;
    // An entry without an order sorts after all numbered ones, and the stable sort keeps file
    // order among them.
    item.order = game.HasKey("order") ? IntOf(game.Item("order")) : LONG_MAX;
    CleanValue(game, 0);
    item.info = std::move(game);  // shares the decoded node; the document itself goes away
    loaded.push_back(std::move(item));
  }
  // Orders are renumbered 0..n-1 in stored order, so a damaged or hostile file cannot leave
  // gaps, duplicates or huge numbers behind.
  std::stable_sort(loaded.begin(), loaded.end(), [](const GameItem& a, const GameItem& b) { return a.order < b.order; });
  // Example: stored orders 5, 2 and none sort to 2, 5, LONG_MAX and become 0, 1, 2; since a number
  // changed, the library is marked for the next Save.
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (loaded[i].order != static_cast<LONG>(i)) changed_ = true;
    loaded[i].order = static_cast<LONG>(i);
    items_.push_back(std::move(loaded[i]));
  }
  RaiseLoadEvents();
} catch (...) {
}

// The PC and emulator count is raised once, before any AddGame, from the whole loaded list.
void CGameManager::RaiseLoadEvents() noexcept {
  LONG pc = 0;
  for (const GameItem& item : items_) {
    if (item.hall == kHallPcGames || item.hall == kHallEmulatorGames) ++pc;
  }
  VARIANT count;
  V_VT(&count) = VT_I4;
  V_I4(&count) = pc;
  Raise(L"GetPCGameNum", &count, nullptr);
  // Last first, so the skin, which puts each new game in front, ends with the stored order.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    unique_variant object;
    ToScript(it->info, object.put());
    Raise(L"AddGame", object.get(), nullptr);
    // Each entry's DownloadGameInfoFinish carries the id as text and the same script object as
    // AddGame; a throw there skips only that event.
    if (services_.events) {
      try {
        RaiseWithBstr(services_.events, L"DownloadGameInfoFinish", it->id, object.get());
      } catch (...) {
      }
    }
    // An icon is queued for every loaded entry, with an empty URL when the info has no
    // pic_icon_48.
    QueueIcon(it->hall, it->id, it->info);
  }
}

// On failure *out is reset with VariantInit rather than VariantClear, so whatever Convert left in
// it is dropped, not released.
void CGameManager::ToScript(const ZkDataRef& info, VARIANT* out) noexcept {
  VariantInit(out);
  if (!loader_ || !info) return;
  ZkDataToScript convert(*loader_);
  if (FAILED(convert.Convert(info.get(), out))) VariantInit(out);
}

void CGameManager::Raise(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept {
  if (services_.events) services_.events->Raise(event, p1, p2);
}

// The icon goes to the front of the worker's queue; any throw is swallowed.
void CGameManager::QueueIcon(LONG hall_id, const std::wstring& id, const ZkDataRef& info) noexcept try {
  if (!services_.icons) return;
  std::wstring url;
  if (info.HasKey("pic_icon_48")) url = TextOf(info.Item("pic_icon_48"));
  services_.icons->QueueIcon(hall_id, id, url, true);
} catch (...) {
}

// FindId ignores the hall, while both Find overloads need hall and id to match.
CGameManager::Items::iterator CGameManager::FindId(const std::wstring& id) noexcept {
  return std::find_if(items_.begin(), items_.end(), [&](const GameItem& item) { return item.id == id; });
}

CGameManager::Items::iterator CGameManager::Find(LONG hall_id, const std::wstring& id) noexcept {
  return std::find_if(items_.begin(), items_.end(),
                      [&](const GameItem& item) { return item.hall == hall_id && item.id == id; });
}

CGameManager::Items::const_iterator CGameManager::Find(LONG hall_id, const std::wstring& id) const noexcept {
  return std::find_if(items_.begin(), items_.end(),
                      [&](const GameItem& item) { return item.hall == hall_id && item.id == id; });
}

bool CGameManager::AddGame(LONG hall_id, const std::wstring& game_id, IZkData* info,
                           const VARIANT* event_value) noexcept try {
  // Hall 0 and unsafe ids are refused before the lock is taken.
  if (hall_id == 0 || !IsSafeGameId(game_id)) return false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // An id present under any hall counts as success with nothing changed and no event raised.
  if (FindId(game_id) != items_.end()) return true;
  if (items_.size() >= kMaxGames) return false;
  GameItem item;
  item.id = game_id;
  item.hall = hall_id;
  // The new entry takes order 0 and every other entry moves up one: orders 0 and 1 become 1 and 2,
  // keeping the range 0..n-1.
  item.order = 0;
  item.info = NewValue();
  if (!item.info) return false;
  if (info) {
    (void)PutCopy(item.info, info);
    // A copied value that is not a map is emptied, so later Item calls can still add keys to it.
    if (item.info.Type() != kTypeMap) (void)item.info.get()->Clear();
    CleanValue(item.info, 0);
  }
  (void)item.info.Item("_addTime").SetText(LocalTimeText());
  (void)item.info.Item("_playTime").SetInt(int32_t{0});
  item.may_hold_empty = true;  // the adder's record may carry empty values
  for (GameItem& other : items_) ++other.order;
  items_.push_front(std::move(item));
  changed_ = true;
  GameItem& added = items_.front();
  // The game's folder sits directly below the game data root, which IsSafeGameId keeps to one path
  // part.
  if (!root_.empty()) CreateGameFolder(root_ + L"\\" + game_id);

  if (services_.events) {
    // The default name is written into the stored info too, but only when there is an owner to
    // raise events to.
    if (!added.info.HasKey("name")) (void)added.info.Item("name").SetText(L"未知游戏");
    // The event gets a copy with id and hallid added; the stored info does not gain those keys
    // from this step.
    ZkDataRef copy = NewValue();
    (void)PutCopy(copy, added.info.get());
    (void)copy.Item("id").SetText(game_id.c_str());
    (void)copy.Item("hallid").SetInt(static_cast<int32_t>(hall_id));
    unique_variant object;
    ToScript(copy, object.put());
    Raise(L"AddGame", object.get(), event_value);
  }
  // The library is the receiver: OnGameInfo may later arrive on another thread and merge into this
  // entry by id.
  if (services_.info) services_.info->RequestGameInfo(hall_id, game_id, this);
  return true;
} catch (...) {
  return false;
}

bool CGameManager::RemoveGame(const std::wstring& game_id) noexcept try {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = FindId(game_id);
  if (game_id.empty() || it == items_.end()) return false;
  const LONG removed = it->order;
  for (GameItem& item : items_) {
    // Orders above the removed one drop by one: 0, 1, 2 with 1 removed become 0, 1; the removed
    // entry's own change is discarded by the erase.
    if (item.order >= removed) --item.order;
  }
  items_.erase(it);
  DeleteShortcut(game_id);
  changed_ = true;
  return true;
} catch (...) {
  return false;
}

// The shortcut path comes from id's key in the [Link] section of ShellLink.ini in the app folder;
// a missing folder or key does nothing.
void CGameManager::DeleteShortcut(const std::wstring& id) noexcept try {
  const std::wstring folder = app_folder();
  if (folder.empty()) return;
  const std::wstring ini = folder + L"\\ShellLink.ini";
  wchar_t path[MAX_PATH * 2] = {};
  GetPrivateProfileStringW(L"Link", id.c_str(), L"", path, MAX_PATH * 2, ini.c_str());
  const std::wstring link = path;
  if (link.empty()) return;
  // Only a shortcut file this library wrote: a ".lnk" file, never a folder.
  const bool lnk = link.size() > 4 && _wcsicmp(link.c_str() + link.size() - 4, L".lnk") == 0;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (lnk && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(link.c_str());
    // The ini key is removed whenever the delete path is taken, whatever DeleteFileW returned.
    WritePrivateProfileStringW(L"Link", id.c_str(), nullptr, ini.c_str());
  }
} catch (...) {
}

// Relies on orders being 0..n-1 without duplicates: entries after `from` close its gap, then
// entries at or after `to` open room.
bool CGameManager::MoveByOrderLocked(LONG to, LONG from) noexcept {
  auto moved = std::find_if(items_.begin(), items_.end(), [&](const GameItem& item) { return item.order == from; });
  if (moved == items_.end()) return false;
  // Orders stay 0..n-1: a target beyond the ends means the nearest end.
  const LONG last = static_cast<LONG>(items_.size()) - 1;
  // Example: with four entries, a target of 99 becomes 3 and -5 becomes 0.
  to = std::max<LONG>(0, std::min<LONG>(to, last));
  moved->order = to;
  // Trace with A0 B1 C2 D3, moving 0 to 2: A takes 2, B and C drop to 0 and 1, D drops to 2 then
  // rises to 3, giving B0 C1 A2 D3.
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it == moved) continue;
    if (from < it->order) --it->order;
    if (it->order >= to) ++it->order;
  }
  changed_ = true;
  return true;
}

bool CGameManager::MoveByOrder(LONG to, LONG from) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return MoveByOrderLocked(to, from);
}

bool CGameManager::MoveByGameId(const std::wstring& a, const std::wstring& b) noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto first = FindId(a);
  auto second = FindId(b);
  if (first == items_.end() || second == items_.end()) return false;
  // Entry a takes b's current order, and b shifts one place toward a's old position.
  return MoveByOrderLocked(second->order, first->order);
}

void CGameManager::RecordStart(const std::wstring& game_id) noexcept try {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = FindId(game_id);
  if (it == items_.end()) return;
  (void)it->info.Item("lastPlayTime").SetText(LocalTimeText());
  // IntOf also counts a _playTime stored as text, and the count stops growing at LONG_MAX.
  const LONG plays = it->info.HasKey("_playTime") ? IntOf(it->info.Item("_playTime")) : 0;
  (void)it->info.Item("_playTime").SetInt(static_cast<int32_t>(plays < LONG_MAX ? plays + 1 : plays));
  changed_ = true;
} catch (...) {
}

bool CGameManager::Contains(LONG hall_id, const std::wstring& game_id) const noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return Find(hall_id, game_id) != items_.end();
}

bool CGameManager::ContainsId(const std::wstring& game_id) const noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return std::any_of(items_.begin(), items_.end(), [&](const GameItem& item) { return item.id == game_id; });
}

std::wstring CGameManager::InfoText(LONG hall_id, const std::wstring& game_id, const char* key) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = Find(hall_id, game_id);
  // The lock is recursive, so StartArgv and other callers already holding it can use this.
  if (it == items_.end() || !it->info.HasKey(key)) return std::wstring();
  return TextOf(it->info.Item(key));
}

std::wstring CGameManager::StartArgv(LONG hall_id, const std::wstring& game_id) const {
  return InfoText(hall_id, game_id, "startArgv");
}

void CGameManager::SetIconFile(LONG hall_id, const std::wstring& game_id, const std::wstring& path) noexcept try {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = Find(hall_id, game_id);
  // The path is bounded and stripped of control characters like any other text the file will
  // carry.
  if (it != items_.end()) (void)it->info.Item("gameiconfile").SetText(CleanText(path).c_str());
} catch (...) {
}

void CGameManager::OnIconReady(LONG hall_id, const std::wstring& game_id) noexcept try {
  // The id is checked before any path is built from it, so the file lookups stay inside its own
  // folder below the root.
  if (game_id.empty() || !IsSafeGameId(game_id) || root_.empty()) return;
  const std::wstring folder = root_ + L"\\" + game_id + L"\\";
  std::wstring file = folder + L"1.png";
  // "1.png" is preferred; when it is missing "2.jpg" is reported whether or not it exists.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) file = folder + L"2.jpg";
  // Taken after the disk lookups so they run without blocking the library; SetIconFile then locks
  // again recursively.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SetIconFile(hall_id, game_id, file);
  ZkDataRef done = NewValue();
  (void)done.Item("gameid").SetText(game_id.c_str());
  (void)done.Item("file").SetText(file.c_str());
  unique_variant object;
  ToScript(done, object.put());
  VARIANT yes;
  V_VT(&yes) = VT_I2;
  // -1 is the numeric value of VARIANT_TRUE, passed here as a VT_I2.
  V_I2(&yes) = -1;
  Raise(L"IconDownloadComplete", &yes, object.get());
} catch (...) {
}

bool CGameManager::SetInfoValue(LONG hall_id, const std::wstring& game_id, const std::string& key,
                                const VARIANT& value) noexcept try {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = Find(hall_id, game_id);
  // A key the file could not carry would make the next load fail: refused.
  if (it == items_.end() || !IsElementName(key)) return false;
  ZkDataRef slot = it->info.Item(key.c_str());
  switch (V_VT(&value)) {
    // The length comes from SysStringLen, so embedded nulls are kept and CleanText then turns them
    // into blanks; a null BSTR becomes an empty text.
    case VT_BSTR:
      (void)slot.SetText(CleanText(V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value)))
                                                 : std::wstring()).c_str());
      break;
    case VT_I4:
      (void)slot.SetInt(static_cast<int32_t>(V_I4(&value)));
      break;
    case VT_BOOL:
      (void)slot.SetInt(static_cast<int32_t>(V_BOOL(&value) ? 1 : 0));
      break;
    // The cleared slot holds the empty type, so the entry is marked for Save to write it as an
    // empty text.
    default:
      (void)slot.get()->Clear();
      it->may_hold_empty = true;
      break;
  }
  changed_ = true;
  return true;
} catch (...) {
  return false;
}

HRESULT CGameManager::GetInfoObject(LONG hall_id, const std::wstring& game_id, VARIANT* result) noexcept try {
  if (!result) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The old content is cleared first, so the result is always VT_DISPATCH, with a null object when
  // the entry is missing or conversion fails; both give S_OK.
  VariantClear(result);
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = nullptr;
  auto it = Find(hall_id, game_id);
  if (it == items_.end()) return S_OK;
  unique_variant object;
  ToScript(it->info, object.put());
  if (V_VT(object.get()) == VT_DISPATCH) object.move_to(result);
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}

int CGameManager::OnGameInfo(LONG hall_id, const std::wstring& game_id, IZkData* info) noexcept try {
  if (!info) return 0;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The entry is found by id alone; hall_id is used only for the icon request below.
  auto it = FindId(game_id);
  if (it == items_.end()) return 0;
  const ZkDataRef server(module_, com_ptr<IZkData>(info));
  const ULONG n = server.Size();
  for (ULONG i = 0; i < n; ++i) {
    std::string key;
    ZkDataRef value = server.ItemAt(i, &key);
    // The server's addTime and keys the file could not carry are skipped, and lists are never
    // merged.
    if (key == "addTime" || !IsElementName(key)) continue;
    const ULONG type = value.Type();
    if (type == kTypeList) continue;
    ZkDataRef slot = it->info.Item(key.c_str());
    if (type == kTypeStr) {
      // Servers write their scripts in GBK, the ANSI code page of the systems they serve.
      const std::string bytes = value.GetBytes();
      const std::wstring wide = WidenServerText(bytes);
      (void)slot.SetText(CleanText(wide).c_str());
    } else {
      (void)PutCopy(slot, value.get());
      CleanValue(slot, 1);
      it->may_hold_empty = true;
    }
  }
  // The event copy gets the entry's own hall, and the icon is queued from the merged info, which
  // may now hold a new pic_icon_48.
  ZkDataRef copy = NewValue();
  (void)PutCopy(copy, it->info.get());
  (void)copy.Item("hallid").SetInt(static_cast<int32_t>(it->hall));
  if (services_.events) {
    unique_variant object;
    ToScript(copy, object.put());
    RaiseWithBstr(services_.events, L"DownloadGameInfoFinish", game_id, object.get());
  }
  QueueIcon(hall_id, game_id, copy);
  return 0;
} catch (...) {
  return 0;
}

DWORD CGameManager::Save() noexcept try {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Nothing happens before Init or while nothing has changed since the last successful save.
  if (file_path_.empty() || !changed_) return 0;
  // The list is sorted by order so the file's record order matches the screen order Load renumbers
  // from.
  items_.sort([](const GameItem& a, const GameItem& b) { return a.order < b.order; });
  ZkDataRef doc = NewValue();
  DWORD error = doc ? 0 : ERROR_NOT_ENOUGH_MEMORY;
  if (!error) {
    (void)doc.SetFlag(kXmlElements, true);
    (void)doc.SetFormat(kFormatXml);
    (void)doc.Item("Games@").Item("desc").SetText("gamelist");
    const ZkDataRef games = doc.Item("Games");
    ULONG index = 0;
    for (GameItem& item : items_) {
      // Empty values are written as empty texts, in the entry's own info too. Only an entry
      // that may hold one is walked: a walk costs an object per value, and most entries have
      // not changed since they were loaded or last saved.
      if (item.may_hold_empty) {
        const ULONG n = item.info.Size();
        for (ULONG i = 0; i < n; ++i) {
          ZkDataRef value = item.info.ItemAt(i, nullptr);
          if (value.Type() == kTypeNone) (void)value.SetText(L"");
        }
        item.may_hold_empty = false;
      }
      // The Game record for each entry sits at the next list index under Games; id, hallid and
      // order are written after the copy, so the entry's fields win over same-named info keys.
      const ZkDataRef game = games.Item(index++).Item("Game");
      (void)PutCopy(game, item.info.get());
      (void)game.Item("id").SetText(item.id.c_str());
      (void)game.Item("hallid").SetInt(static_cast<int32_t>(item.hall));
      (void)game.Item("order").SetInt(static_cast<int32_t>(item.order));
    }
    // An empty library writes Games as an empty text; Load then finds no map or list and loads no
    // entries.
    if (items_.empty()) (void)games.SetText(L"");
    std::string bytes;
    error = doc.Encode(&bytes);
    if (!error) error = WriteWholeFileAtomically(file_path_.c_str(), bytes.data(), bytes.size());
  }
  // On failure changed_ stays set, so the next timer save tries again; the error box is the
  // services' one when given.
  if (error) {
    wchar_t text[64];
    swprintf(text, 64, L"保存游戏失败，错误码：%d", static_cast<int>(error));
    if (services_.error_box) {
      services_.error_box(text, L"错误");
    } else {
      ShowErrorBox(text, L"错误");
    }
    return error;
  }
  changed_ = false;
  return 0;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

// Any error box from the save appears before the entries are freed; the entries are freed whether
// or not the save succeeded.
void CGameManager::Shutdown() noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  (void)Save();
  items_.clear();
}

// A copy taken under the lock, in list order, which after a Save is also order order.
std::list<CGameManager::Row> CGameManager::Rows() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::list<Row> rows;
  for (const GameItem& item : items_) rows.push_back(Row{item.id, item.hall, item.order});
  return rows;
}

std::wstring CGameManager::app_folder() const {
  // Example: a root of "C:\\Data\\Qorvinia\\Games" gives "C:\\Data\\Qorvinia"; a root with no
  // backslash, or before Init, gives "".
  const size_t cut = root_.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : root_.substr(0, cut);
}

size_t CGameManager::size() const noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return items_.size();
}

bool CGameManager::changed() const noexcept {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return changed_;
}

}  // namespace qorvin
