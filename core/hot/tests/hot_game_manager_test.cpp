// The hot game list: which lists are downloaded when, and what a downloaded list becomes: the
// `AddHotGame` events in list order with the hall ids derived from "game_type", at most 100 per
// list, list values left out, and the icon requests queued at the front.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hot_game_manager.h"
#include "script_members.h"
#include "test_paths.h"
#include "zkdata_library.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

// URLs passed to RecordDownload, in call order; SetUp empties this before each test.
std::vector<std::string> g_downloads;

// Installed as Config::download in place of the engine: it records the URL, returns 0 and never
// calls back, so the tests deliver completions themselves through OnDownloadEvent or HandleList.
int RecordDownload(FileDownloadEvent*, FileDownloadSetting* setting) {
  g_downloads.push_back(setting->url);
  return 0;
}

struct Icon {
  LONG hall;
  std::wstring game;
  bool at_front;
};

// Records every icon request; each is expected without a URL, so the icon downloader has to build
// the URL from the hall and game id.
class IconRecorder : public GameLibraryServices::IconQueue {
 public:
  void QueueIcon(LONG hall, const std::wstring& game, const std::wstring& url, bool at_front) noexcept override {
    EXPECT_TRUE(url.empty());
    icons.push_back({hall, game, at_front});
  }
  std::vector<Icon> icons;
};

struct Raised {
  std::wstring gameid, name, hallid;
  VARTYPE hallType;
  bool hasTags;
};

std::vector<Raised> g_raised;

// The raise function: each call must be AddHotGame with an empty second argument and a dispatch
// first argument. hallid is read twice, as a VARIANT for its type and as text. Tags count as
// present only when the lookup returns S_OK with a non-empty value.
void Record(void*, const wchar_t* event, const VARIANT* p1, const VARIANT* p2) {
  EXPECT_STREQ(L"AddHotGame", event);
  EXPECT_TRUE(p2 == nullptr || V_VT(p2) == VT_EMPTY);
  ASSERT_EQ(VT_DISPATCH, V_VT(p1));
  IDispatch* game = V_DISPATCH(p1);
  VARIANT hall, tags;
  VariantInit(&hall);
  VariantInit(&tags);
  (void)GetScriptMember(game, L"hallid", &hall);
  const bool hasTags = GetScriptMember(game, L"tags", &tags) == S_OK && V_VT(&tags) != VT_EMPTY;
  g_raised.push_back({GetScriptText(game, L"gameid"), GetScriptText(game, L"name"), GetScriptText(game, L"hallid"),
                      V_VT(&hall), hasTags});
  VariantClear(&hall);
  VariantClear(&tags);
}

// The COM apartment, the ZkData library and the loader are set up once per suite and never freed.
// Each test gets a new manager wired to the recorders, with the fixture as owner.
class HotGames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    zk_ = new ZkDataLibrary(ModuleDir() + L"zkdata.dll");  // kept for the whole run
    ASSERT_TRUE(zk_->Request());
    loader_ = new ScriptDataLoader(ModuleDir());
  }
  void SetUp() override {
    g_downloads.clear();
    g_raised.clear();
    CHotGameManager::Config config;
    config.content_server = L"http://content";
    config.module = zk_->module();
    config.loader = loader_;
    config.icons = &icons_;
    config.download = RecordDownload;
    hot_.Init(config, Record, this);
  }
  static ZkDataLibrary* zk_;
  static ScriptDataLoader* loader_;
  IconRecorder icons_;
  CHotGameManager hot_;
};
ZkDataLibrary* HotGames::zk_ = nullptr;
ScriptDataLoader* HotGames::loader_ = nullptr;

}  // namespace

// Two starts make one download and two changes to the same category make two. Each URL is the
// content server plus /hotjs/hot_<n>.js.
TEST_F(HotGames, TheFirstStartFetchesCategoryOneOnceAndEverySwitchFetchesAgain) {
  hot_.StartGetHotGame();
  hot_.StartGetHotGame();
  hot_.ChangeCategory(5);
  hot_.ChangeCategory(5);
  EXPECT_EQ((std::vector<std::string>{"http://content/hotjs/hot_1.js", "http://content/hotjs/hot_5.js",
                                      "http://content/hotjs/hot_5.js"}),
            g_downloads);
}

// The "var hot =" prefix is skipped because reading starts at the first brace. game_type 2 gives
// hall 1000002 and 3 gives 1000006, both as VT_I4. A hallid the list supplies is kept with its own
// type, so 505 stays a BSTR. game_type 4 gives no hall: 503 reads as empty text and its icon is
// queued with hall 0.
TEST_F(HotGames, AListRaisesItsGamesInOrderWithDerivedHallsAndQueuesTheirIcons) {
  hot_.HandleList(
      "var hot = {\"games\":["
      "{\"gameid\":\"501\",\"name\":\"Tide\",\"game_type\":2,\"score\":8.5,\"tags\":[\"a\",\"b\"]},"
      "{\"gameid\":\"502\",\"name\":\"Ore\",\"game_type\":2,\"hallid\":1000001},"
      "{\"gameid\":\"503\",\"name\":\"Odd\",\"game_type\":4},"
      "{\"gameid\":\"504\",\"name\":\"Emu\",\"game_type\":3},"
      "{\"gameid\":\"505\",\"name\":\"Text\",\"hallid\":\"1000002\"}]};");
  ASSERT_EQ(5u, g_raised.size());
  // One row per game in list order: the expected hallid text and VARTYPE, and the hall its icon
  // request carries.
  const struct {
    const wchar_t* id;
    const wchar_t* hall;
    VARTYPE type;
    LONG icon_hall;
  } kExpected[] = {
      {L"501", L"1000002", VT_I4, 1000002}, {L"502", L"1000001", VT_I4, 1000001}, {L"503", L"", VT_BSTR, 0},
      {L"504", L"1000006", VT_I4, 1000006}, {L"505", L"1000002", VT_BSTR, 1000002},
  };
  ASSERT_EQ(5u, icons_.icons.size());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(kExpected[i].id, g_raised[i].gameid);
    EXPECT_EQ(kExpected[i].hall, g_raised[i].hallid) << i;
    EXPECT_EQ(kExpected[i].type, g_raised[i].hallType) << i;
    EXPECT_EQ(kExpected[i].id, icons_.icons[i].game);
    EXPECT_EQ(kExpected[i].icon_hall, icons_.icons[i].hall);
    EXPECT_TRUE(icons_.icons[i].at_front);
  }
  EXPECT_EQ(L"Tide", g_raised[0].name);
  EXPECT_FALSE(g_raised[0].hasTags);  // a list value does not reach the skin
}

// 150 games with ids 7000 to 7149. Only the first 100 are raised and queued, so the last one
// raised is 7099.
TEST_F(HotGames, AListOfMoreThanAHundredGamesRaisesAHundred) {
  std::string list = "{\"games\":[";
  // Every element after the first is preceded by a comma.
  for (int i = 0; i < 150; ++i) list += (i ? ",{\"gameid\":\"" : "{\"gameid\":\"") + std::to_string(7000 + i) + "\",\"game_type\":1}";
  list += "]}";
  hot_.HandleList(list);
  EXPECT_EQ(100u, g_raised.size());
  EXPECT_EQ(100u, icons_.icons.size());
  EXPECT_EQ(L"7099", g_raised.back().gameid);
}

// Status 6 is not a completion and is ignored. The five texts fail in turn: no brace, "}" before
// "{", no closing brace, no games key, and games that is not a list.
TEST_F(HotGames, AFailedOrUnreadableListRaisesNothingAndAClearedOwnerOnlyQueuesIcons) {
  hot_.StartGetHotGame();
  FileDownloadInfo failed;
  failed.url = g_downloads.at(0);
  failed.status = 6;
  hot_.OnDownloadEvent(&failed);
  for (const char* text : {"no braces", "} backwards {", "{\"games\":", "{\"other\":[]}", "{\"games\":\"x\"}"})
    hot_.HandleList(text);
  EXPECT_TRUE(g_raised.empty());
  EXPECT_TRUE(icons_.icons.empty());

  // Clear drops the owner. A later completion of the first URL raises nothing, but its icon is
  // still queued: game_type 1 gives hall 1000001.
  hot_.Clear();
  FileDownloadInfo done;
  done.url = g_downloads.at(0);
  done.status = 2;
  done.result = "{\"games\":[{\"gameid\":\"9\",\"game_type\":1}]}";
  hot_.OnDownloadEvent(&done);
  EXPECT_TRUE(g_raised.empty());
  ASSERT_EQ(1u, icons_.icons.size());
  EXPECT_EQ(1000001, icons_.icons[0].hall);
}
