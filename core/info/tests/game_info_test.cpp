// Game information and icons: information scripts are prepared and decoded as the servers write
// them (unquoted decimals become texts, error pages and text without an object are ignored),
// cached games answer without a download, the icon URLs follow each hall's rule, and the icon
// worker tells the core's window when an icon is in place, keeps failed requests, throws away
// downloads that are not pictures and ends in order.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "game_info_mgr.h"
#include "game_info_text.h"
#include "icon_downloader.h"
#include "image.h"
#include "test_paths.h"
#include "zkdata_library.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

std::string FakeGamePath(const std::wstring& id) {
  // Two hex digits, "/", two hex digits, "/", then the id and a suffix.
  return "a1/b2/" + std::string(id.begin(), id.end()) + "xyz";
}

TEST(GameInfoText, ScriptsArePreparedForTheJsonReader) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"var info = {\"score\":7.5,\"name\":\"x\"};", true, "{\"score\":\"7.5\",\"name\":\"x\"}"},
      {"{\"name\":\"x\",\"score\":7.5}", true, "{\"name\":\"x\",\"score\":\"7.5\"}"},  // last key keeps its brace
      {"{\"a\": 1.25 , \"b\":2}", true, "{\"a\": \"1.25\" , \"b\":2}"},
      {"{\"ver\":\"1.2.3\",\"n\":-0.5}", true, "{\"ver\":\"1.2.3\",\"n\":\"-0.5\"}"},
      {"{\"list\":[1.5,2]}", true, "{\"list\":[1.5,2]}"},  // not the value of a key
      {"{\"a\":{\"b\":3.25}}", true, "{\"a\":{\"b\":\"3.25\"}}"},
      {"<html>404 Not Found</html>{\"a\":1}", false, ""},
      {"no object here", false, ""},
      {"} backwards {", false, ""},
      {"{}", true, "{}"},
  };
  for (const Case& c : cases) {
    std::string json;
    EXPECT_EQ(PrepareGameInfoText(c.in, &json), c.ok) << c.in;
    EXPECT_EQ(json, c.out) << c.in;
  }
  std::string json;
  EXPECT_FALSE(PrepareGameInfoText("{" + std::string(kMaxGameInfoBytes, ' ') + "}", &json));
}

struct Received {
  LONG hall;
  std::wstring id;
  std::wstring score, name;
};

class Receiver : public GameInfoMgrEvent {
 public:
  int OnGameInfo(LONG hall, const std::wstring& id, IZkData* info) noexcept override {
    ZkDataRef map(nullptr, com_ptr<IZkData>(info));
    got.push_back({hall, id, map.HasKey("score") ? map.Item("score").GetText() : L"",
                   map.HasKey("name") ? map.Item("name").GetText() : L""});
    return 0;
  }
  std::vector<Received> got;
};

std::vector<std::string> g_downloads;
void RecordDownload(FileDownloadEvent*, const std::string& url) { g_downloads.push_back(url); }

class GameInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    zk_ = new ZkDataLibrary(ModuleDir() + L"zkdata.dll");  // kept for the whole run
    ASSERT_TRUE(zk_->Request());
  }
  void SetUp() override {
    g_downloads.clear();
    CGameInfoMgr::Config config;
    config.module = zk_->module();
    config.make_path = FakeGamePath;
    config.download = RecordDownload;
    config.content_server = "http://content";
    config.comaker_flash_server = "http://lantern";
    mgr_.Configure(config);
  }
  static ZkDataLibrary* zk_;
  CGameInfoMgr mgr_;
};
ZkDataLibrary* GameInfo::zk_ = nullptr;

TEST_F(GameInfo, UrlsFollowTheHallTable) {
  EXPECT_EQ(mgr_.InfoUrl(1000001, L"12"), "http://content/pcgame/js/a1/b2/12xyz.js");
  EXPECT_EQ(mgr_.InfoUrl(1000002, L"12"), "http://content/flashgame/js/a1/b2/12xyz.js");
  EXPECT_EQ(mgr_.InfoUrl(1000006, L"12"), "http://content/emgame/js/a1/b2/12xyz.js");
  EXPECT_EQ(mgr_.InfoUrl(1000003, L"12"), "http://lantern/flash_game/lanternweb/detail/12.js");
  EXPECT_EQ(mgr_.InfoUrl(1000005, L"12"), "");
  EXPECT_EQ(mgr_.InfoUrl(1000001, L"../12"), "");  // ids reach URL paths as digits only
}

TEST_F(GameInfo, DownloadedInformationReachesTheReceiverAndIsCached) {
  Receiver receiver;
  mgr_.RequestGameInfo(1000002, L"77", &receiver);
  ASSERT_EQ(g_downloads.size(), 1u);
  const std::string url = g_downloads[0];

  mgr_.HandleDownloaded(url, "<html><body>404 Not Found</body></html>");
  mgr_.HandleDownloaded(url, "no braces at all");
  mgr_.HandleDownloaded(url, "{\"broken\":");
  EXPECT_TRUE(receiver.got.empty());
  mgr_.HandleDownloaded("http://content/other.js", "{\"score\":1.5}");  // nobody asked
  EXPECT_TRUE(receiver.got.empty());

  mgr_.HandleDownloaded(url, "var g={\"name\":\"Seven\",\"score\":7.5};");
  ASSERT_EQ(receiver.got.size(), 1u);
  EXPECT_EQ(receiver.got[0].hall, 1000002);
  EXPECT_EQ(receiver.got[0].id, L"77");
  EXPECT_EQ(receiver.got[0].score, L"7.5");
  EXPECT_EQ(receiver.got[0].name, L"Seven");

  // Cached: answered at once, without a download.
  mgr_.RequestGameInfo(1000002, L"77", &receiver);
  EXPECT_EQ(g_downloads.size(), 1u);
  ASSERT_EQ(receiver.got.size(), 2u);
  EXPECT_EQ(receiver.got[1].score, L"7.5");

  mgr_.RequestGameInfo(1000005, L"9", &receiver);  // no information for local programs
  EXPECT_EQ(g_downloads.size(), 1u);

  // A receiver that went away is not called.
  Receiver gone;
  mgr_.RequestGameInfo(1000001, L"8", &gone);
  mgr_.ForgetReceiver(&gone);
  mgr_.HandleDownloaded(g_downloads.back(), "{\"score\":2.5}");
  EXPECT_TRUE(gone.got.empty());
  EXPECT_EQ(mgr_.cached(), 2u);
}

TEST(IconUrls, EachHallHasItsPictureRule) {
  IconDownloader::Config config;
  config.make_path = FakeGamePath;
  config.picture_server = L"http://pic";
  config.minigame_server = L"http://mini";
  config.emulator_server = L"http://emu";
  struct Case {
    LONG hall;
    const wchar_t* id;
    const wchar_t* url;
    const wchar_t* png;
    const wchar_t* jpg;
  } cases[] = {
      {1000001, L"55", L"", L"http://pic/001/a1/b2/01_55.png_48-48.png", L"http://pic/001/a1/b2/01_55.jpg_48-48.jpg"},
      {1000002, L"55", L"", L"http://pic/002/a1/b2/01_55.png_48-48.png", L"http://pic/002/a1/b2/01_55.jpg_48-48.jpg"},
      {1000004, L"55", L"", L"http://mini/game_icons/120x90/55.jpg", L""},
      {1000006, L"1234", L"", L"http://emu/icons/34/1234_1.png_48-48.png", L"http://emu/icons/34/1234_1.jpg_48-48.jpg"},
      {1000006, L"1205", L"", L"http://emu/icons/05/1205_1.png_48-48.png", L"http://emu/icons/05/1205_1.jpg_48-48.jpg"},
      {1000003, L"55", L"", L"", L""},
      {1000002, L"55", L"http://own/icon.png", L"http://own/icon.png", L""},
  };
  for (const Case& c : cases) {
    std::wstring png, jpg;
    IconDownloader::IconUrls(config, {c.hall, c.id, c.url}, &png, &jpg);
    EXPECT_EQ(png, c.png) << c.hall << " " << c.id;
    EXPECT_EQ(jpg, c.jpg) << c.hall << " " << c.id;
  }
}

// The core's hidden window as the worker sees it: records message 1025.
std::vector<std::wstring> g_ready;
LRESULT CALLBACK CoreWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kIconReadyMessage) {
    g_ready.push_back(std::to_wstring(static_cast<LONG>(wp)) + L"/" + reinterpret_cast<const wchar_t*>(lp));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string g_png;
std::vector<std::wstring> g_fetched;
HRESULT FakeFetch(const std::wstring& url, const std::wstring& file, bool (*)(void*), void*) {
  g_fetched.push_back(url);
  if (url.find(L"good") != std::wstring::npos && url.find(L".png") != std::wstring::npos) {
    return WriteFileBytes(file, g_png) ? S_OK : E_FAIL;
  }
  if (url.find(L"junk") != std::wstring::npos) return WriteFileBytes(file, "<html>not a picture</html>") ? S_OK : E_FAIL;
  return INET_E_RESOURCE_NOT_FOUND;
}

// Pumps this thread's messages until pred holds or about ten seconds passed.
template <class Pred>
bool PumpUntil(Pred pred) {
  const DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > 10000) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

TEST(IconWorker, TellsTheCoreWhenAnIconIsInPlaceAndKeepsTheRest) {
  Image picture;
  picture.width = picture.height = 4;
  picture.pixels.assign(16, 0xFF336699u);
  ASSERT_EQ(EncodePng(picture, &g_png), ImageError::kOk);
  g_ready.clear();
  g_fetched.clear();

  WNDCLASSW wc = {};
  wc.lpfnWndProc = CoreWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"IconWorkerTestCore";
  RegisterClassW(&wc);
  HWND core = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(core, nullptr);

  ScratchDir root(L"icons");
  const std::wstring base = root.path().substr(0, root.path().size() - 1);
  CreateDirectoryW((base + L"\\100").c_str(), nullptr);
  ASSERT_TRUE(WriteFileBytes(base + L"\\100\\2.jpg", "present"));  // already there

  IconDownloader worker;
  IconDownloader::Config config;
  config.core_window = core;
  config.game_data_root = base;
  config.make_path = FakeGamePath;
  config.fetch = FakeFetch;
  config.picture_server = L"http://pic";
  worker.QueueIcon(1000005, L"1", L"http://good/1.png", true);  // local programs: never queued
  EXPECT_EQ(worker.queued(), 0u);
  ASSERT_TRUE(worker.Start(config));

  worker.QueueIcon(1000002, L"100", L"", true);
  ASSERT_TRUE(PumpUntil([] { return g_ready.size() == 1; }));
  EXPECT_EQ(g_ready[0], L"1000002/100");
  EXPECT_TRUE(g_fetched.empty());  // present: no download

  worker.QueueIcon(1000002, L"200", L"http://good/200.png", true);
  ASSERT_TRUE(PumpUntil([] { return g_ready.size() == 2; }));
  EXPECT_EQ(g_ready[1], L"1000002/200");
  EXPECT_EQ(IconDownloader::IconFile(base, L"200"), base + L"\\200\\1.png");

  // An icon the document names on an https server is fetched like an http one.
  worker.QueueIcon(1000002, L"250", L"HTTPS://good/250.png", true);
  ASSERT_TRUE(PumpUntil([] { return g_ready.size() == 3; }));
  EXPECT_EQ(g_ready[2], L"1000002/250");

  // Nothing to fetch: a URL of another scheme, or a hall without picture rules, leaves the
  // queue at once without a download.
  const size_t fetchedBefore = g_fetched.size();
  worker.QueueIcon(1000002, L"260", L"file:///C:/windows/win.ini", true);
  worker.QueueIcon(1000003, L"270", L"", true);
  ASSERT_TRUE(PumpUntil([&] { return worker.queued() == 0; }));
  EXPECT_EQ(g_fetched.size(), fetchedBefore);

  // A download that is not a picture is thrown away and the request stays queued for another
  // try; so does a missing one.
  worker.QueueIcon(1000002, L"300", L"http://junk/300.png", true);
  worker.QueueIcon(1000001, L"400", L"", false);
  ASSERT_TRUE(PumpUntil([&] { return g_fetched.size() >= fetchedBefore + 3; }));
  // The fetch has written the junk; the worker checks and removes it right after.
  EXPECT_TRUE(PumpUntil([&] { return IconDownloader::IconFile(base, L"300").empty(); }));
  EXPECT_EQ(g_ready.size(), 3u);
  EXPECT_EQ(GetFileAttributesW((base + L"\\300\\1.png").c_str()), INVALID_FILE_ATTRIBUTES);

  // They are tried again when other requests wake the worker, and leave the queue after their
  // third failed try instead of being fetched for ever.
  worker.QueueIcon(1000002, L"100", L"", false);
  worker.QueueIcon(1000002, L"100", L"", false);
  ASSERT_TRUE(PumpUntil([&] { return worker.queued() == 0; }));
  EXPECT_EQ(std::count(g_fetched.begin(), g_fetched.end(), std::wstring(L"http://junk/300.png")), 3);
  EXPECT_TRUE(IconDownloader::IconFile(base, L"400").empty());

  worker.Stop();
  worker.QueueIcon(1000002, L"500", L"http://good/500.png", true);  // after the stop: only queued
  EXPECT_EQ(worker.queued(), 1u);
  DestroyWindow(core);
}

// A download that never reports progress cannot be aborted; it must not hold the box's close:
// Stop returns within its limit, no second worker starts beside the stuck one, and once that
// one has ended the worker starts again.
HANDLE g_fetchEntered = nullptr;
HANDLE g_fetchRelease = nullptr;
HRESULT StuckFetch(const std::wstring&, const std::wstring&, bool (*)(void*), void*) {
  SetEvent(g_fetchEntered);
  WaitForSingleObject(g_fetchRelease, 30000);  // asks no stop test
  return INET_E_RESOURCE_NOT_FOUND;
}

TEST(IconWorker, StopIsBoundedWhileADownloadHangs) {
  g_fetchEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_fetchRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ScratchDir root(L"icons");
  auto* worker = new IconDownloader;  // like the process-wide one, it outlives what it starts
  IconDownloader::Config config;
  config.game_data_root = root.path().substr(0, root.path().size() - 1);
  config.make_path = FakeGamePath;
  config.fetch = StuckFetch;
  config.picture_server = L"http://pic";
  ASSERT_TRUE(worker->Start(config));
  worker->QueueIcon(1000002, L"600", L"http://stuck/600.png", true);
  ASSERT_EQ(WaitForSingleObject(g_fetchEntered, 10000), WAIT_OBJECT_0);
  const DWORD start = GetTickCount();
  worker->Stop();
  EXPECT_LT(GetTickCount() - start, 5000u);
  EXPECT_FALSE(worker->Start(config));
  SetEvent(g_fetchRelease);
  EXPECT_TRUE(PumpUntil([&] { return worker->Start(config); }));
  worker->Stop();
  delete worker;
  CloseHandle(g_fetchEntered);
  CloseHandle(g_fetchRelease);
}

}  // namespace
