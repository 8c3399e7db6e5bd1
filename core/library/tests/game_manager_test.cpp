// The local game library: adding, removing and reordering keep the orders 0..n-1 as the skin
// expects, "games.xml" round-trips and loads with the events the skin needs, server information
// merges into an entry, a failed save keeps the old file and the changed mark, and damaged or
// hostile library files load what is sound without writing anywhere else.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "game_manager.h"
#include "image.h"
#include "library_methods.h"
#include "script_data_loader.h"
#include "test_paths.h"
#include "variant_holders.h"
#include "whole_file.h"
#include "zkdata_library.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

// A member of a script object, read through IDispatch.
unique_variant Member(const VARIANT& object, const wchar_t* name) {
  // Unlike the library's helper, this takes the whole VARIANT and ignores Invoke's result. A
  // non-object or null object gives VT_EMPTY.
  unique_variant value;
  if (V_VT(&object) != VT_DISPATCH || !V_DISPATCH(&object)) return value;
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(V_DISPATCH(&object)->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return value;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  V_DISPATCH(&object)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.put(), nullptr,
                              nullptr);
  return value;
}

std::wstring TextMember(const VARIANT& object, const wchar_t* name) {
  unique_variant v = Member(object, name);
  if (V_VT(v.get()) == VT_BSTR && V_BSTR(v.get())) return V_BSTR(v.get());
  if (V_VT(v.get()) == VT_I4) return std::to_wstring(V_I4(v.get()));
  return L"<none>";
}

// One raised event with copies of its parameters; a null parameter stays VT_EMPTY.
struct Event {
  std::wstring name;
  unique_variant p1, p2;
};

// Stands in for the library's events, info source and icon queue, recording each call in order.
class Recorder : public GameLibraryServices::Events,
                 public GameLibraryServices::InfoSource,
                 public GameLibraryServices::IconQueue {
 public:
  void Raise(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept override {
    Event e;
    e.name = event;
    if (p1) (void)e.p1.copy_from(*p1);
    if (p2) (void)e.p2.copy_from(*p2);
    events.push_back(std::move(e));
  }
  // Records "hall/id", e.g. "1000002/A" for game A in the flash hall.
  void RequestGameInfo(LONG hall, const std::wstring& id, GameInfoMgrEvent*) noexcept override {
    info_requests.push_back(std::to_wstring(hall) + L"/" + id);
  }
  // Records "hall/id/url/front" or ".../back", so a test can check both the queue position and the
  // URL.
  void QueueIcon(LONG hall, const std::wstring& id, const std::wstring& url, bool front) noexcept override {
    icons.push_back(std::to_wstring(hall) + L"/" + id + L"/" + url + (front ? L"/front" : L"/back"));
  }
  // The "id" member of p1 for each event of that name, in the order they were raised.
  std::vector<std::wstring> Names(const wchar_t* event) const {
    std::vector<std::wstring> out;
    for (const Event& e : events) {
      if (e.name == event) out.push_back(TextMember(*e.p1.get(), L"id"));
    }
    return out;
  }
  std::vector<Event> events;
  std::vector<std::wstring> info_requests;
  std::vector<std::wstring> icons;
};

// Error boxes shown by the library, as "caption: text"; SetUp clears the list for each test.
std::vector<std::wstring> g_boxes;
void RecordBox(const wchar_t* text, const wchar_t* caption) { g_boxes.push_back(std::wstring(caption) + L": " + text); }
// A replace hook that always reports ERROR_DISK_FULL, so Save fails without a full disk.
DWORD FailingReplace(const wchar_t*, const wchar_t*) { return ERROR_DISK_FULL; }

class GameLibrary : public ::testing::Test {
 protected:
  // COM, the data library and the script loader are set up once for the suite and are never freed.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    zk_ = new ZkDataLibrary(ModuleDir() + L"zkdata.dll");  // kept for the whole run
    ASSERT_TRUE(zk_->Request());
    loader_ = new ScriptDataLoader(ModuleDir());
  }

  void SetUp() override {
    g_boxes.clear();
    // Each test gets a fresh scratch folder; the library lives two levels below it, which the
    // hostile-file test uses to check that nothing is written above it.
    root_ = dir_.path() + L"Qorvinia\\GameManager";
  }

  GameLibraryServices Services() {
    GameLibraryServices s;
    s.events = &rec_;
    s.info = &rec_;
    s.icons = &rec_;
    s.error_box = RecordBox;
    return s;
  }

  // Each call makes a new manager over the same root_, so a later Open loads what an earlier one
  // saved.
  std::unique_ptr<CGameManager> Open() {
    auto manager = std::make_unique<CGameManager>(zk_->module(), loader_);
    manager->Init(root_, Services());
    return manager;
  }

  ZkDataRef Map(std::initializer_list<std::pair<const char*, const wchar_t*>> entries) {
    ZkDataRef map = zk_->Create();
    for (const auto& e : entries) (void)map.Item(e.first).SetText(e.second);
    return map;
  }

  // Each row's id followed by its order, in Rows() order, e.g. "C0 B1 A2 ".
  static std::wstring Orders(const CGameManager& m) {
    std::wstring s;
    for (const auto& row : m.Rows()) s += row.id + std::to_wstring(row.order) + L" ";
    return s;
  }

  std::wstring LibraryFile() const { return root_ + L"\\Config\\games.xml"; }

  static ZkDataLibrary* zk_;
  static ScriptDataLoader* loader_;
  ScratchDir dir_{L"lib"};
  std::wstring root_;
  Recorder rec_;
};
ZkDataLibrary* GameLibrary::zk_ = nullptr;
ScriptDataLoader* GameLibrary::loader_ = nullptr;

}  // namespace

// Each new game takes order 0 and the others shift down, so adding A, B, C gives "C0 B1 A2 ".
TEST_F(GameLibrary, AddingPutsTheNewGameFirstAndRemovingClosesTheGap) {
  auto lib = Open();
  unique_variant tag;
  tag.set_i4(77);
  for (const wchar_t* id : {L"A", L"B", L"C"}) {
    EXPECT_TRUE(lib->AddGame(kHallFlashGames, id, Map({{"name", id}}).get(), tag.get()));
  }
  EXPECT_EQ(Orders(*lib), L"C0 B1 A2 ");
  EXPECT_EQ(rec_.Names(L"AddGame"), (std::vector<std::wstring>{L"A", L"B", L"C"}));
  // The event value passed to AddGame (77) comes back as p2 of the last AddGame event.
  EXPECT_EQ(V_I4(rec_.events.back().p2.get()), 77);
  EXPECT_EQ(TextMember(*rec_.events.back().p1.get(), L"hallid"), L"1000002");
  EXPECT_EQ(rec_.info_requests, (std::vector<std::wstring>{L"1000002/A", L"1000002/B", L"1000002/C"}));
  EXPECT_NE(GetFileAttributesW((root_ + L"\\B").c_str()), INVALID_FILE_ATTRIBUTES);  // per-game folder

  // The same id in another hall is already there: nothing changes, nothing is raised.
  const size_t events = rec_.events.size();
  // The call still reports true, yet no event is raised and the pc hall does not gain B.
  EXPECT_TRUE(lib->AddGame(kHallPcGames, L"B", Map({{"name", L"other"}}).get(), nullptr));
  EXPECT_EQ(rec_.events.size(), events);
  EXPECT_FALSE(lib->Contains(kHallPcGames, L"B"));

  EXPECT_TRUE(lib->RemoveGame(L"B"));
  EXPECT_EQ(Orders(*lib), L"C0 A1 ");
  EXPECT_FALSE(lib->RemoveGame(L"B"));
  EXPECT_FALSE(lib->RemoveGame(L""));

  // Ids that cannot name a folder below the game data root are refused.
  for (const wchar_t* bad : {L"..\\x", L"a/b", L"CON", L"lpt1", L"", L"1.2"}) {
    EXPECT_FALSE(lib->AddGame(kHallPcGames, bad, nullptr, nullptr)) << bad;
  }
  EXPECT_FALSE(lib->AddGame(0, L"D", nullptr, nullptr));
}

TEST_F(GameLibrary, ReorderingMovesOneGameAndShiftsTheRest) {
  // Every case starts from A0 B1 C2 (added C, B, A). In {0, 2}, C moves to 0 and A and B shift to
  // 1 and 2. In {0, 7}, order 7 does not exist, so nothing moves. In {99, 0}, A goes to the last
  // place.
  struct Case {
    LONG to, from;
    bool moved;
    const wchar_t* orders;
  } cases[] = {
      {0, 2, true, L"A1 B2 C0 "},   // C0 A1 B2
      {2, 0, true, L"A2 B0 C1 "},   // B0 C1 A2
      {1, 1, true, L"A0 B1 C2 "},
      {0, 7, false, L"A0 B1 C2 "},
      {99, 0, true, L"A2 B0 C1 "},  // beyond the end: the last place
  };
  for (const Case& c : cases) {
    auto lib = Open();
    for (const wchar_t* id : {L"C", L"B", L"A"}) ASSERT_TRUE(lib->AddGame(kHallPcGames, id, nullptr, nullptr));
    ASSERT_EQ(Orders(*lib), L"A0 B1 C2 ");
    EXPECT_EQ(lib->MoveByOrder(c.to, c.from), c.moved) << c.to << "|" << c.from;
    auto rows = lib->Rows();
    // Sorting by id makes the result text independent of row order.
    rows.sort([](const CGameManager::Row& a, const CGameManager::Row& b) { return a.id < b.id; });
    std::wstring s;
    for (const auto& r : rows) s += r.id + std::to_wstring(r.order) + L" ";
    EXPECT_EQ(s, c.orders) << c.to << "|" << c.from;
  }

  auto lib = Open();
  for (const wchar_t* id : {L"C", L"B", L"A"}) ASSERT_TRUE(lib->AddGame(kHallPcGames, id, nullptr, nullptr));
  EXPECT_TRUE(lib->MoveByGameId(L"C", L"A"));  // C to A's place 0
  EXPECT_EQ(Orders(*lib), L"A1 B2 C0 ");
  // Ids are compared exactly, so "c" does not find "C".
  EXPECT_FALSE(lib->MoveByGameId(L"c", L"A"));  // exact comparison
  EXPECT_FALSE(lib->MoveByGameId(L"C", L"Z"));
}

TEST_F(GameLibrary, AGameWithoutNameIsStoredAsUnknownAndValuesCanBeChanged) {
  {
    auto lib = Open();
    ASSERT_TRUE(lib->AddGame(kHallPcGames, L"5", nullptr, nullptr));
    EXPECT_EQ(TextMember(*rec_.events.back().p1.get(), L"name"), L"未知游戏");
    unique_variant text, number, yes, other;
    ASSERT_EQ(text.set_bstr(L"D:\\Games\\x.exe"), S_OK);
    number.set_i4(42);
    yes.set_bool(true);
    VARIANT* ratio = other.put();
    V_VT(ratio) = VT_R8;
    V_R8(ratio) = 1.5;
    EXPECT_TRUE(lib->SetInfoValue(kHallPcGames, L"5", "startArgv", *text.get()));
    EXPECT_TRUE(lib->SetInfoValue(kHallPcGames, L"5", "level", *number.get()));
    EXPECT_TRUE(lib->SetInfoValue(kHallPcGames, L"5", "fav", *yes.get()));
    EXPECT_TRUE(lib->SetInfoValue(kHallPcGames, L"5", "ratio", *other.get()));
    EXPECT_FALSE(lib->SetInfoValue(kHallFlashGames, L"5", "level", *number.get()));  // other hall
    EXPECT_FALSE(lib->SetInfoValue(kHallPcGames, L"5", "a b", *number.get()));      // not storable
    // Two starts give a "_playTime" of "2"; "lastPlayTime" is checked only for its length of 19
    // characters.
    lib->RecordStart(L"5");
    lib->RecordStart(L"5");
    unique_variant info;
    ASSERT_EQ(lib->GetInfoObject(kHallPcGames, L"5", info.put()), S_OK);
    EXPECT_EQ(TextMember(*info.get(), L"level"), L"42");
    EXPECT_EQ(TextMember(*info.get(), L"fav"), L"1");
    EXPECT_EQ(TextMember(*info.get(), L"_playTime"), L"2");
    EXPECT_EQ(TextMember(*info.get(), L"ratio"), L"<none>");  // the empty value
    // An unknown id still gives S_OK, with a null VT_DISPATCH as the info object.
    ASSERT_EQ(lib->GetInfoObject(kHallPcGames, L"6", info.put()), S_OK);
    EXPECT_EQ(V_VT(info.get()), VT_DISPATCH);
    EXPECT_EQ(V_DISPATCH(info.get()), nullptr);
    // The closing brace destroys this manager; the values checked after the next Open are the ones
    // read back from disk.
    lib->Shutdown();
  }
  rec_.events.clear();
  auto lib = Open();
  EXPECT_EQ(lib->InfoText(kHallPcGames, L"5", "name"), L"未知游戏");
  EXPECT_EQ(lib->StartArgv(kHallPcGames, L"5"), L"D:\\Games\\x.exe");
  EXPECT_EQ(lib->InfoText(kHallPcGames, L"5", "_playTime"), L"2");
  EXPECT_EQ(lib->InfoText(kHallPcGames, L"5", "ratio"), L"");  // written as the empty string
  EXPECT_EQ(lib->InfoText(kHallPcGames, L"5", "lastPlayTime").size(), 19u);
}

// Entries read from the file that later get an empty value (one from the skin, one from a
// merge) hold an empty text once saved, like a newly added one.
TEST_F(GameLibrary, EmptyValuesOfLoadedEntriesBecomeEmptyTextsWhenSaved) {
  {
    auto lib = Open();
    ASSERT_TRUE(lib->AddGame(kHallPcGames, L"8", Map({{"name", L"Eight"}}).get(), nullptr));
    ASSERT_TRUE(lib->AddGame(kHallPcGames, L"9", Map({{"name", L"Nine"}}).get(), nullptr));
    lib->Shutdown();
  }
  auto lib = Open();
  unique_variant other;
  V_VT(other.put()) = VT_R8;
  ASSERT_TRUE(lib->SetInfoValue(kHallPcGames, L"8", "ratio", *other.get()));
  ZkDataRef server = zk_->Create();
  (void)server.Item("blank");  // a key with a value of the empty type
  lib->OnGameInfo(kHallPcGames, L"9", server.get());
  const struct {
    const wchar_t* id;
    const wchar_t* key;
  } kCases[] = {{L"8", L"ratio"}, {L"9", L"blank"}};
  unique_variant info;
  for (const auto& c : kCases) {
    ASSERT_EQ(lib->GetInfoObject(kHallPcGames, c.id, info.put()), S_OK);
    EXPECT_EQ(TextMember(*info.get(), c.key), L"<none>") << c.key;
  }
  // Save returns 0 on success and a Windows error code otherwise.
  ASSERT_EQ(lib->Save(), 0u);
  for (const auto& c : kCases) {
    ASSERT_EQ(lib->GetInfoObject(kHallPcGames, c.id, info.put()), S_OK);
    EXPECT_EQ(TextMember(*info.get(), c.key), L"") << c.key;
  }
}

// Four games in three halls are saved and reloaded. Game 4, added last, has order 0. On load,
// GetPCGameNum comes first with the value 3, then the AddGame events run from the highest order to
// the lowest.
TEST_F(GameLibrary, LoadingRaisesTheEventsLastGameFirst) {
  {
    auto lib = Open();
    lib->AddGame(kHallPcGames, L"1", Map({{"name", L"One"}, {"pic_icon_48", L"http://p/1.png"}}).get(), nullptr);
    lib->AddGame(kHallEmulatorGames, L"2", Map({{"name", L"Two"}}).get(), nullptr);
    lib->AddGame(kHallFlashGames, L"3", Map({{"name", L"Three"}}).get(), nullptr);
    lib->AddGame(kHallPcGames, L"4", Map({{"name", L"Four & <five>"}}).get(), nullptr);
    ASSERT_EQ(lib->Save(), 0u);
    EXPECT_FALSE(lib->changed());
  }
  rec_ = Recorder();
  auto lib = Open();
  EXPECT_EQ(Orders(*lib), L"40 31 22 13 ");
  ASSERT_FALSE(rec_.events.empty());
  EXPECT_EQ(rec_.events[0].name, L"GetPCGameNum");
  EXPECT_EQ(V_I4(rec_.events[0].p1.get()), 3);
  EXPECT_EQ(rec_.Names(L"AddGame"), (std::vector<std::wstring>{L"1", L"2", L"3", L"4"}));
  EXPECT_EQ(rec_.Names(L"DownloadGameInfoFinish").size(), 4u);
  // Only game 1 has an icon URL, and it is queued at the front; all four games queue an icon.
  EXPECT_EQ(rec_.icons.front(), L"1000001/1/http://p/1.png/front");
  EXPECT_EQ(rec_.icons.size(), 4u);
  // "&" and "<>" survive the round trip through games.xml.
  EXPECT_EQ(lib->InfoText(kHallPcGames, L"4", "name"), L"Four & <five>");
  EXPECT_FALSE(lib->changed());

  // One game alone: the file's Games element then holds a single Game.
  lib->RemoveGame(L"1");
  lib->RemoveGame(L"2");
  lib->RemoveGame(L"3");
  ASSERT_EQ(lib->Save(), 0u);
  lib.reset();
  rec_ = Recorder();
  lib = Open();
  EXPECT_EQ(Orders(*lib), L"40 ");
  EXPECT_EQ(lib->InfoText(kHallPcGames, L"4", "name"), L"Four & <five>");
}

// Save clears the changed mark before the merge, so the check at the end shows the merge alone
// leaves it clear.
TEST_F(GameLibrary, ServerInformationIsMergedIntoTheEntry) {
  auto lib = Open();
  ASSERT_TRUE(lib->AddGame(kHallFlashGames, L"77", Map({{"name", L"Old"}}).get(), nullptr));
  rec_.events.clear();
  rec_.icons.clear();
  lib->Save();
  ZkDataRef server = zk_->Create();
  (void)server.Item("score").SetText(L"7.5");
  (void)server.Item("addTime").SetText(L"never");
  (void)server.Item("pic_icon_48").SetText(L"http://pic/77.png");
  (void)server.Item("size").SetInt(int32_t{1234});
  (void)server.Item("tags").Item(0).SetText(L"skipped list");
  (void)server.Item("bad key").SetText(L"x");
  (void)server.Item("desc").SetText(std::string("\xD3\xCE\xCF\xB7", 4));  // GBK bytes of 游戏
  // Text and integers merge as text; "addTime" with "never" and the list "tags" read as ""; the
  // GBK bytes of "desc" read as wide text; "name" keeps its old value.
  lib->OnGameInfo(kHallFlashGames, L"77", server.get());
  EXPECT_EQ(lib->InfoText(kHallFlashGames, L"77", "score"), L"7.5");
  EXPECT_EQ(lib->InfoText(kHallFlashGames, L"77", "size"), L"1234");
  EXPECT_EQ(lib->InfoText(kHallFlashGames, L"77", "desc"), L"游戏");
  EXPECT_EQ(lib->InfoText(kHallFlashGames, L"77", "addTime"), L"");
  EXPECT_EQ(lib->InfoText(kHallFlashGames, L"77", "tags"), L"");
  EXPECT_EQ(lib->InfoText(kHallFlashGames, L"77", "name"), L"Old");
  // The merge raises exactly one DownloadGameInfoFinish, with the id as a BSTR and the info
  // object, and queues the new icon at the front.
  ASSERT_EQ(rec_.events.size(), 1u);
  EXPECT_EQ(rec_.events[0].name, L"DownloadGameInfoFinish");
  ASSERT_EQ(V_VT(rec_.events[0].p1.get()), VT_BSTR);
  EXPECT_STREQ(V_BSTR(rec_.events[0].p1.get()), L"77");
  EXPECT_EQ(TextMember(*rec_.events[0].p2.get(), L"score"), L"7.5");
  EXPECT_EQ(rec_.icons, (std::vector<std::wstring>{L"1000002/77/http://pic/77.png/front"}));
  EXPECT_FALSE(lib->changed());  // the merge does not mark the library changed

  // Information for a game not in the library is dropped without an event.
  lib->OnGameInfo(kHallFlashGames, L"78", server.get());  // not in the library: nothing
  EXPECT_EQ(rec_.events.size(), 1u);
}

TEST_F(GameLibrary, AFailedSaveKeepsTheOldFileAndTheChangedMark) {
  auto lib = Open();
  ASSERT_TRUE(lib->AddGame(kHallPcGames, L"1", Map({{"name", L"Kept"}}).get(), nullptr));
  ASSERT_EQ(lib->Save(), 0u);
  std::string before;
  ASSERT_TRUE(ReadFileBytes(LibraryFile(), &before));

  ASSERT_TRUE(lib->AddGame(kHallPcGames, L"2", Map({{"name", L"New"}}).get(), nullptr));
  // The hook makes Save fail with ERROR_DISK_FULL; the previous hook is put back before any other
  // check.
  const ReplaceFileHook previous = SetReplaceFileHook(FailingReplace);
  EXPECT_EQ(lib->Save(), static_cast<DWORD>(ERROR_DISK_FULL));
  SetReplaceFileHook(previous);
  EXPECT_TRUE(lib->changed());
  ASSERT_EQ(g_boxes.size(), 1u);
  // One error box appears, carrying the code 112, which is ERROR_DISK_FULL's value. The file bytes
  // stay as they were, and the changed mark stays set.
  EXPECT_EQ(g_boxes[0], L"错误: 保存游戏失败，错误码：112");
  std::string after;
  ASSERT_TRUE(ReadFileBytes(LibraryFile(), &after));
  EXPECT_EQ(after, before);

  // A read-only library file makes Save fail with ERROR_ACCESS_DENIED; once the attribute is
  // cleared, the next Save succeeds and clears the mark.
  ASSERT_TRUE(SetFileAttributesW(LibraryFile().c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(lib->Save(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(lib->changed());
  SetFileAttributesW(LibraryFile().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(lib->Save(), 0u);  // the next tick succeeds
  EXPECT_FALSE(lib->changed());
  lib.reset();
  lib = Open();
  EXPECT_EQ(lib->size(), 2u);
}

TEST_F(GameLibrary, DamagedOrHostileFilesLoadWhatIsSound) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Games desc=\"gamelist\">";
  auto game = [](const std::string& id, const std::string& order) {
    return "<Game><name>n" + id + "</name><id>" + id + "</id><hallid>1000001</hallid><order>" + order +
           "</order></Game>";
  };
  // 100,000 entries, more than the library keeps, to check the cap on loading.
  std::string many = head;
  for (int i = 0; i < 100000; ++i) many += "<Game><id>" + std::to_string(i) + "</id><order>" + std::to_string(i) + "</order></Game>";
  many += "</Games>";
  struct Case {
    const char* name;
    std::string text;
    std::wstring orders;
  } cases[] = {
      {"not XML", "this is not a library", L""},
      {"truncated", head + game("1", "0") + game("2", "1").substr(0, 20), L""},
      {"empty", "", L""},
      {"hostile ids", head + game("..\\..\\evil", "0") + game("CON", "1") + game("7", "2") + game("a:b", "3") + "</Games>",
       L"70 "},
      {"duplicates and huge orders", head + game("1", "2147483647") + game("2", "-5") + game("1", "0") + "</Games>",
       L"20 11 "},
      {"a Games map without an id", head + "<Game><name>x</name></Game></Games>", L""},
  };
  // This manager exists only to make the Config folder, and it is destroyed at once.
  Open();  // makes the folders
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(LibraryFile(), c.text)) << c.name;
    rec_ = Recorder();
    auto lib = Open();
    EXPECT_EQ(Orders(*lib), c.orders) << c.name;
    lib->Shutdown();
  }

  ASSERT_TRUE(WriteFileBytes(LibraryFile(), many));
  auto lib = Open();
  // Loading stops at kMaxGames entries, and the orders run 0 to kMaxGames - 1.
  EXPECT_EQ(lib->size(), CGameManager::kMaxGames);
  EXPECT_EQ(lib->Rows().back().order, static_cast<LONG>(CGameManager::kMaxGames - 1));
  lib.reset();
  // Nothing was made outside the game data root's own folders.
  EXPECT_EQ(GetFileAttributesW((dir_.path() + L"evil").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((dir_.path() + L"Qorvinia\\evil").c_str()), INVALID_FILE_ATTRIBUTES);
}

namespace {

// A script object with the given members, as a skin passes one to `call`.
unique_variant ScriptObject(ScriptDataLoader& loader,
                            std::initializer_list<std::pair<const wchar_t*, const VARIANT*>> members) {
  unique_variant out;
  com_ptr<IDispatchEx> object = loader.NewObject();
  if (!object) return out;
  for (const auto& m : members) {
    DISPID id = 0;
    unique_bstr name = unique_bstr::from(m.first, static_cast<UINT>(wcslen(m.first)));
    if (FAILED(object->GetDispID(name.get(), fdexNameEnsure, &id))) return out;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {const_cast<VARIANT*>(m.second), &put, 1, 1};
    if (FAILED(object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr)))
      return out;
  }
  VARIANT* v = out.put();
  V_VT(v) = VT_DISPATCH;
  V_DISPATCH(v) = object.get();
  object->AddRef();
  return out;
}

unique_variant Text(const wchar_t* text) {
  unique_variant v;
  (void)v.set_bstr(text);
  return v;
}

}  // namespace

// HallID is passed as text and the name as "game_name", as a skin passes them; the name still ends
// up stored under "name".
TEST_F(GameLibrary, TheMethodTableRowsReadTheirParametersAsTheSkinPassesThem) {
  namespace m = library_methods;
  auto lib = Open();
  unique_variant hall = Text(L"1000002"), id = Text(L"31"), name = Text(L"Thirty-one"), none;
  unique_variant record = ScriptObject(*loader_, {{L"HallID", hall.get()}, {L"GameID", id.get()}, {L"game_name", name.get()}});
  ASSERT_EQ(V_VT(record.get()), VT_DISPATCH);
  unique_variant tag = Text(L"tag");
  EXPECT_EQ(m::AddGame(*lib, zk_->module(), *record.get(), *tag.get()), S_OK);
  EXPECT_EQ(lib->InfoText(kHallFlashGames, L"31", "name"), L"Thirty-one");
  // A text parameter is not a record, so AddGame gives S_FALSE.
  EXPECT_EQ(m::AddGame(*lib, zk_->module(), *id.get(), *none.get()), S_FALSE);  // not an object
  unique_variant zero;
  zero.set_i4(0);
  unique_variant noHall = ScriptObject(*loader_, {{L"HallID", zero.get()}, {L"GameID", id.get()}});
  EXPECT_EQ(m::AddGame(*lib, zk_->module(), *noHall.get(), *none.get()), S_FALSE);
  unique_variant second = ScriptObject(*loader_, {{L"HallID", hall.get()}, {L"GameID", Text(L"32").get()}});
  // A record without any name member is still added.
  EXPECT_EQ(m::AddGame(*lib, zk_->module(), *second.get(), *none.get()), S_OK);

  unique_variant result;
  // "1|0" moves a game, giving -1; "0|9" names no game at order 9, giving 0; text without "|" is
  // E_INVALIDARG.
  EXPECT_EQ(m::ResetGameOrder(*lib, *Text(L"1|0").get(), result.put()), S_OK);
  EXPECT_EQ(V_VT(result.get()), VT_I2);
  EXPECT_EQ(V_I2(result.get()), -1);
  EXPECT_EQ(m::ResetGameOrder(*lib, *Text(L"0|9").get(), result.put()), S_OK);
  EXPECT_EQ(V_I2(result.get()), 0);
  EXPECT_EQ(m::ResetGameOrder(*lib, *Text(L"0 1").get(), result.put()), E_INVALIDARG);
  EXPECT_EQ(m::SwapGameOrder(*lib, *Text(L"31").get(), *Text(L"32").get()), S_FALSE);
  EXPECT_EQ(m::SwapGameOrder(*lib, *Text(L"31").get(), *Text(L"99").get()), S_OK);

  unique_variant yes;
  yes.set_bool(true);
  // Setting "fav" to true reads back as "1" through GETGAMEINFO.
  unique_variant change = ScriptObject(*loader_, {{L"hallid", hall.get()}, {L"key", Text(L"fav").get()}, {L"value", yes.get()}});
  EXPECT_EQ(m::ModifyGameItemInfo(*lib, *Text(L"31").get(), *change.get()), S_OK);
  EXPECT_EQ(m::GetGameInfo(*lib, *Text(L"31").get(), *hall.get(), result.put()), S_OK);
  EXPECT_EQ(TextMember(*result.get(), L"fav"), L"1");
  EXPECT_EQ(m::GetGameInfo(*lib, *Text(L"31").get(), *hall.get(), nullptr), E_INVALIDARG);

  // A shortcut made by CREATESHORTCUT resolves to the host program through GETREALFILE.
  ScratchDir pics(L"pic");
  // An 8x8 PNG is the icon source. The shortcut name "Thirty: one?" is cleaned to "Thirty_ one_",
  // and the icon lands in Qorvinia\Icons\31.ico.
  std::string png;
  Image picture;
  picture.width = picture.height = 8;
  picture.pixels.assign(64, 0xFF00AA00u);
  ASSERT_EQ(EncodePng(picture, &png), ImageError::kOk);
  ASSERT_TRUE(WriteFileBytes(pics / L"1.png", png));
  unique_variant item = ScriptObject(*loader_, {{L"_gameid", Text(L"31").get()}, {L"_hallid", hall.get()},
                                                {L"_iconfile", Text((pics / L"1.png").c_str()).get()},
                                                {L"_name", Text(L"Thirty: one?").get()}});
  EXPECT_EQ(m::CreateShortcut(*lib, *item.get()), S_OK);
  wchar_t link[MAX_PATH] = {};
  GetPrivateProfileStringW(L"Link", L"31", L"", link, MAX_PATH, (dir_.path() + L"Qorvinia\\ShellLink.ini").c_str());
  ASSERT_NE(link[0], 0);
  EXPECT_NE(std::wstring(link).find(L"Thirty_ one_.lnk"), std::wstring::npos);
  EXPECT_NE(GetFileAttributesW((dir_.path() + L"Qorvinia\\Icons\\31.ico").c_str()), INVALID_FILE_ATTRIBUTES);
  // The link targets the process's own module, so GETREALFILE resolves it to the test executable.
  EXPECT_EQ(m::GetRealFile(*Text(link).get(), result.put()), S_OK);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_EQ(V_VT(result.get()), VT_BSTR);
  EXPECT_EQ(_wcsicmp(V_BSTR(result.get()), self), 0) << V_BSTR(result.get());
  // The extension check ignores case, and the path comes back as passed; a ".txt" path gives
  // E_FAIL.
  EXPECT_EQ(m::GetRealFile(*Text(L"C:\\x\\game.EXE").get(), result.put()), S_OK);
  EXPECT_STREQ(V_BSTR(result.get()), L"C:\\x\\game.EXE");
  EXPECT_EQ(m::GetRealFile(*Text(L"C:\\x\\notes.txt").get(), result.put()), E_FAIL);

  // Removing the game removes its desktop shortcut.
  EXPECT_EQ(m::DeleteGame(*lib, *hall.get(), *Text(L"31").get()), S_OK);
  EXPECT_EQ(GetFileAttributesW(link), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(m::DeleteGame(*lib, *zero.get(), *Text(L"32").get()), E_INVALIDARG);
}

// A desktop shortcut never replaces a file of its name that the box did not make: the user's own
// "<name>.lnk" (here a link to another program, with the box's very arguments) stays as it was,
// and the game's shortcut is "<name> (2).lnk". Made again, the box's own shortcut is written
// over rather than a third one made; removing the game removes only its own.
TEST_F(GameLibrary, ADesktopShortcutNeverReplacesAFileTheBoxDidNotMake) {
  namespace m = library_methods;
  auto lib = Open();
  wchar_t desktop[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop), S_OK);
  // The tick count makes a name unlikely to match a real desktop file.
  const std::wstring name = L"Tide " + std::to_wstring(GetTickCount());
  const std::wstring users = std::wstring(desktop) + L"\\" + name + L".lnk";
  const std::wstring ours = std::wstring(desktop) + L"\\" + name + L" (2).lnk";
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  // The user's own link points at notepad with the same game arguments; its bytes are kept to
  // check that they stay the same.
  ASSERT_EQ(m::WriteGameShortcut(users, std::wstring(windows) + L"\\notepad.exe", L"41", kHallFlashGames, L""), S_OK);
  std::string before, after;
  ASSERT_TRUE(ReadFileBytes(users, &before));

  unique_variant hall = Text(L"1000002");
  unique_variant item = ScriptObject(*loader_, {{L"_gameid", Text(L"41").get()}, {L"_hallid", hall.get()},
                                                {L"_iconfile", Text(L"").get()}, {L"_name", Text(name.c_str()).get()}});
  const std::wstring ini = dir_.path() + L"Qorvinia\\ShellLink.ini";
  // Both runs record "<name> (2).lnk", and no "(3)" file appears, so the second run writes over
  // the box's own shortcut.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(m::CreateShortcut(*lib, *item.get()), S_OK);
    wchar_t link[MAX_PATH * 2] = {};
    GetPrivateProfileStringW(L"Link", L"41", L"", link, MAX_PATH * 2, ini.c_str());
    EXPECT_EQ(std::wstring(link), ours);
  }
  ASSERT_TRUE(ReadFileBytes(users, &after));
  EXPECT_TRUE(before == after);
  EXPECT_EQ(GetFileAttributesW((std::wstring(desktop) + L"\\" + name + L" (3).lnk").c_str()), INVALID_FILE_ATTRIBUTES);
  unique_variant result;
  EXPECT_EQ(m::GetRealFile(*Text(ours.c_str()).get(), result.put()), S_OK);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_EQ(V_VT(result.get()), VT_BSTR);
  EXPECT_EQ(_wcsicmp(V_BSTR(result.get()), self), 0);

  unique_variant record = ScriptObject(*loader_, {{L"HallID", hall.get()}, {L"GameID", Text(L"41").get()}});
  unique_variant none;
  // The game is added so DeleteGame can remove it. Only the box's shortcut goes; the user's link
  // stays and is cleaned up by the test.
  ASSERT_EQ(m::AddGame(*lib, zk_->module(), *record.get(), *none.get()), S_OK);
  EXPECT_EQ(m::DeleteGame(*lib, *hall.get(), *Text(L"41").get()), S_OK);
  EXPECT_EQ(GetFileAttributesW(ours.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(users.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(users.c_str());
}

// A shortcut name from the skin never names a device, whatever follows the device's name.
TEST(LibraryFileNames, DeviceNamesGetAPrefixWhateverFollowsThem) {
  // "CON .x" has a device name before an extension, and "COM" or "lpt" followed by a superscript
  // digit counts as a device too. "COM10" and "Console" are left as they are. "AUX. " is trimmed
  // to "AUX" before the prefix is added.
  const struct {
    const wchar_t* name;
    const wchar_t* cleaned;
  } kCases[] = {
      {L"CON", L"_CON"},           {L"CON .x", L"_CON .x"},       {L"conin$", L"_conin$"},
      {L"CONOUT$", L"_CONOUT$"},   {L"COM\u00B9", L"_COM\u00B9"}, {L"lpt\u00B3.txt", L"_lpt\u00B3.txt"},
      {L"nul.tar.gz", L"_nul.tar.gz"}, {L"AUX. ", L"_AUX"},      {L"Console", L"Console"},
      {L"COM10", L"COM10"},         {L"Sea: Part/2?", L"Sea_ Part_2_"}, {L" . ", L""},
  };
  for (const auto& c : kCases) EXPECT_EQ(library_methods::SafeFileName(c.name), c.cleaned) << c.name;
}
