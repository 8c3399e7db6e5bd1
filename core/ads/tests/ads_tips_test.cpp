// Advertisements and tips on a recorded download engine: the task's downloads, the rotation over
// items of which one has expired, the PNG conversion of a JPEG picture, the click that opens only
// web pages, the container and large view paths, and tips shown once with their ids kept in the
// tips file; and both schedules (fetch, re-fetch, retries) against the local HTTP server through
// the real download engine, with the timers fired by the tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ad_manager.h"
#include "download_place.h"
#include "http_test_server.h"
#include "image.h"
#include "script_members.h"
#include "test_paths.h"
#include "tips_manager.h"
#include "zkdata_library.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

std::vector<FileDownloadSetting> g_downloads;
std::vector<std::wstring> g_opened;

struct Event {
  std::wstring name;
  LONG code = 0;
  std::wstring text;
  std::wstring url;
  LONG width = 0;
};
std::vector<Event> g_events;

int RecordDownload(FileDownloadEvent*, FileDownloadSetting* setting) {
  g_downloads.push_back(*setting);
  return 0;
}

void RecordOpen(const std::wstring& url) { g_opened.push_back(url); }

void RecordEvent(void*, const wchar_t* name, const VARIANT* p1, const VARIANT* p2) {
  Event e;
  e.name = name;
  if (V_VT(p1) == VT_I4) e.code = V_I4(p1);
  if (p2 && V_VT(p2) == VT_BSTR) e.text = V_BSTR(p2);
  if (V_VT(p1) == VT_DISPATCH) {
    e.url = GetScriptText(V_DISPATCH(p1), L"url");
    e.width = _wtoi(GetScriptText(V_DISPATCH(p1), L"width").c_str());
  }
  g_events.push_back(e);
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Picture(bool jpeg) {
  Image image;
  image.width = image.height = 8;
  image.pixels.assign(64, 0xFF2080F0u);
  std::string bytes;
  EXPECT_EQ(ImageError::kOk, jpeg ? EncodeJpeg(image, 90, &bytes) : EncodePng(image, &bytes));
  return bytes;
}

const char kTask[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<adconfig>\n"
    " <general retrys=\"2\" retrysec=\"5\" check_hour=\"0\"/>\n"
    " <flash_container>http://ads/c/ZKAdcolumn.swf</flash_container>\n"
    " <main_ads turn_playsec=\"6\">\n"
    "  <item index=\"1\" ver=\"1\"><deltime>2099-01-01 00:00:00</deltime>"
    "<iteminfo><infoext>0</infoext><url>http://ads/p/a.png</url><clickurl>http://ads/click/a</clickurl></iteminfo></item>\n"
    "  <item index=\"2\" ver=\"1\"><deltime>2013-07-01 12:00:00</deltime>"
    "<iteminfo><infoext>0</infoext><url>http://ads/p/b.png</url><clickurl>http://ads/click/b</clickurl></iteminfo></item>\n"
    "  <item index=\"3\" ver=\"1\"><deltime>2099-01-01 00:00:00</deltime>"
    "<iteminfo><infoext>0</infoext><url>http://ads/p/c.jpg</url><clickurl>file:///C:/run.exe</clickurl></iteminfo>"
    "<iteminfo><infoext>1</infoext><urls><url>http://ads/p/big.swf</url></urls></iteminfo></item>\n"
    "  <item index=\"4\" ver=\"1\"><deltime>2099-01-01 00:00:00</deltime>"
    "<iteminfo><infoext>0</infoext><url>http://ads/p/Qorvinia.ini.journal</url></iteminfo></item>\n"
    " </main_ads>\n"
    "</adconfig>\n";

class AdsAndTips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    zk_ = new ZkDataLibrary(ModuleDir() + L"zkdata.dll");  // kept for the whole run
    ASSERT_TRUE(zk_->Request());
    loader_ = new ScriptDataLoader(ModuleDir());
  }
  void SetUp() override {
    g_downloads.clear();
    g_opened.clear();
    g_events.clear();
  }
  CAdManager::Config AdConfig() const {
    CAdManager::Config config;
    config.task_url = "http://ads/bd/gamehall/show/adtask.xml";
    config.temp_folder = Narrow(dir_.path());
    config.container_path = Narrow(dir_ / L"ZKAdcolumn.swf");
    config.module = zk_->module();
    config.download = RecordDownload;
    config.open = RecordOpen;
    config.timers = false;
    return config;
  }
  // The download of `url` arrives where the manager asked for it.
  void Arrive(CAdManager& ads, const std::string& url, const std::string& bytes) {
    std::string saved;
    for (const FileDownloadSetting& setting : g_downloads) {
      if (setting.url == url) saved = setting.savePath;
    }
    ASSERT_FALSE(saved.empty()) << url;
    ASSERT_TRUE(WriteFileBytes(Wide(saved), bytes));
    FileDownloadInfo info;
    info.url = url;
    info.status = 2;
    info.result = saved;
    ads.OnDownloadEvent(&info);
  }
  // Where the advertisements' download of `url` with `extension` lands.
  std::wstring AdPath(const std::string& url, const wchar_t* extension) const {
    return trust::PlaceDownload(dir_.path(), trust::DownloadKind::kAdvertisement, url, extension);
  }
  static ZkDataLibrary* zk_;
  static ScriptDataLoader* loader_;
  ScratchDir dir_{L"ads"};
};
ZkDataLibrary* AdsAndTips::zk_ = nullptr;
ScriptDataLoader* AdsAndTips::loader_ = nullptr;

}  // namespace

TEST_F(AdsAndTips, ATaskRotatesItsLivePicturesConvertsJpegAndOpensOnlyWebClicks) {
  CAdManager ads(AdConfig(), RecordEvent, nullptr);
  ads.FetchTask();
  ASSERT_EQ(1u, g_downloads.size());
  EXPECT_TRUE(g_downloads[0].savePath.empty());
  FileDownloadInfo task;
  task.url = g_downloads[0].url;
  task.status = 2;
  task.result = kTask;
  ads.OnDownloadEvent(&task);
  ASSERT_EQ(4u, ads.items().size());
  EXPECT_EQ(0, ads.check_hours());
  // The container, then the live items' pictures and extra resources, not the expired item; each
  // in the advertisements' own folder under a name made from its URL, whatever the URL's name.
  std::vector<std::string> urls, paths;
  for (size_t i = 1; i < g_downloads.size(); ++i) {
    urls.push_back(g_downloads[i].url);
    paths.push_back(g_downloads[i].savePath);
  }
  EXPECT_EQ((std::vector<std::string>{"http://ads/c/ZKAdcolumn.swf", "http://ads/p/a.png", "http://ads/p/c.jpg",
                                      "http://ads/p/big.swf", "http://ads/p/Qorvinia.ini.journal"}),
            urls);
  EXPECT_EQ(Narrow(AdPath("http://ads/p/c.jpg", L".download")), paths[2]);
  EXPECT_EQ(Narrow(AdPath("http://ads/p/Qorvinia.ini.journal", L".download")), paths[4]);
  EXPECT_TRUE(g_events.empty());

  Arrive(ads, "http://ads/p/a.png", Picture(false));
  ASSERT_EQ(1u, g_events.size());
  EXPECT_EQ(L"ShowNextMainAd", g_events[0].name);
  EXPECT_EQ(0, g_events[0].code);
  EXPECT_EQ(AdPath("http://ads/p/a.png", L".png"), g_events[0].text);

  Arrive(ads, "http://ads/p/c.jpg", Picture(true));
  EXPECT_EQ(1u, g_events.size());  // one is showing already
  std::string png;
  ASSERT_TRUE(ReadFileBytes(AdPath("http://ads/p/c.jpg", L".png"), &png));
  EXPECT_EQ(ImageFormat::kPng, DetectImageFormat(png.data(), png.size()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(AdPath("http://ads/p/c.jpg", L".download").c_str()));

  ads.ShowNext();
  ads.ShowNext();
  ASSERT_EQ(3u, g_events.size());
  EXPECT_EQ(AdPath("http://ads/p/c.jpg", L".png"), g_events[1].text);  // the expired item is skipped
  EXPECT_EQ(AdPath("http://ads/p/a.png", L".png"), g_events[2].text);
  ads.Click();
  ads.ShowNext();
  EXPECT_EQ(L"", ads.BigViewPath());
  Arrive(ads, "http://ads/p/big.swf", "swf");
  EXPECT_EQ(AdPath("http://ads/p/big.swf", L".swf"), ads.BigViewPath());
  ads.Click();  // a file URL is not opened
  EXPECT_EQ((std::vector<std::wstring>{L"http://ads/click/a"}), g_opened);

  // A "picture" named like the update instructions' journal stays a download of its own.
  Arrive(ads, "http://ads/p/Qorvinia.ini.journal", "lumora-update-journal 1\r\nstate committed\r\n");
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir_ / L"Qorvinia.ini.journal").c_str()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES,
            GetFileAttributesW(AdPath("http://ads/p/Qorvinia.ini.journal", L".download").c_str()));

  EXPECT_EQ(L"", ads.ContainerPath());
  ASSERT_TRUE(WriteFileBytes(dir_ / L"ZKAdcolumn.swf", "container"));
  EXPECT_EQ(dir_ / L"ZKAdcolumn.swf", ads.ContainerPath());
}

TEST_F(AdsAndTips, NothingToShowGivesMinusOneAndDeltimesNeedTheirExactForm) {
  CAdManager ads(AdConfig(), RecordEvent, nullptr);
  ads.ShowNext();
  ASSERT_EQ(1u, g_events.size());
  EXPECT_EQ(-1, g_events[0].code);
  EXPECT_EQ(L"", g_events[0].text);
  EXPECT_EQ(-1, ads.current());

  const struct {
    const char* text;
    bool valid;
  } kCases[] = {{"2013-07-01 12:00:00", true},  {"2099-12-31 23:59:59", true}, {"2013/07/01 12:00:00", false},
                {"2013-07-01 12.00.00", false}, {"1969-12-31 23:00:00", false}, {"2013-07-01", false},
                {"20x3-07-01 12:00:00", false}};
  for (const auto& c : kCases) EXPECT_EQ(c.valid, CAdManager::ParseExpiry(c.text) > 0) << c.text;
  EXPECT_LT(CAdManager::ParseExpiry("2013-07-01 12:00:00"), CAdManager::ParseExpiry("2013-07-01 12:00:01"));
}

TEST_F(AdsAndTips, ATipIsShownOnceAndItsIdKeptFirstInTheTipsFile) {
  const std::wstring file = dir_ / L"Config\\Tips.cfg";
  CreateDirectoryW((dir_ / L"Config").c_str(), nullptr);
  const wchar_t kept[] = L"|7|3";
  ASSERT_TRUE(WriteFileBytes(file, std::string(reinterpret_cast<const char*>(kept), sizeof kept)));
  CTipsManager tips;
  CTipsManager::Config config;
  config.url = L"http://dyn/pc_lumora_tips.fcg?v=1.0.0.1&p=PEER";
  config.tips_file = file;
  config.module = zk_->module();
  config.loader = loader_;
  config.download = RecordDownload;
  config.timers = false;
  tips.Init(config, RecordEvent, nullptr);
  EXPECT_EQ((std::deque<LONG>{7, 3}), tips.shown());

  auto tip = [](int id, const char* url) {
    return "<tipsconfig retrys=\"2\" retrysec=\"0\" next=\"60\"><tips id=\"" + std::to_string(id) +
           "\" alignx=\"1\" aligny=\"2\" left=\"3\" top=\"4\" width=\"320\" height=\"200\" interval=\"9\" topmost=\"1\""
           " url=\"" + url + "\"/></tipsconfig>";
  };
  EXPECT_TRUE(tips.HandleDocument(tip(3, "http://dyn/tip3.html")));
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(300, tips.retry_seconds());  // below 1 becomes 300
  EXPECT_EQ(60, tips.next_seconds());

  EXPECT_TRUE(tips.HandleDocument(tip(9, "http://dyn/tip9.html")));
  ASSERT_EQ(1u, g_events.size());
  EXPECT_EQ(L"Tips", g_events[0].name);
  EXPECT_EQ(L"http://dyn/tip9.html", g_events[0].url);
  EXPECT_EQ(320, g_events[0].width);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(file, &bytes));
  const wchar_t expected[] = L"|9|7|3";  // UTF-16LE, no byte-order mark, one closing zero
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof expected), bytes);

  EXPECT_TRUE(tips.HandleDocument(tip(11, "file:///C:/run.exe")));  // not a web page: not shown
  EXPECT_FALSE(tips.HandleDocument("<tipsconfig"));
  EXPECT_EQ(1u, g_events.size());

  for (int id = 100; id < 117; ++id) EXPECT_TRUE(tips.HandleDocument(tip(id, "https://dyn/t.html")));
  EXPECT_EQ(16u, tips.shown().size());
  EXPECT_EQ(116, tips.shown().front());
  EXPECT_EQ(101, tips.shown().back());
  tips.Stop();

  tips.Fetch();  // the request carries "&rd=" after the version and peer id
  ASSERT_FALSE(g_downloads.empty());
  EXPECT_EQ(0u, g_downloads.back().url.rfind("http://dyn/pc_lumora_tips.fcg?v=1.0.0.1&p=PEER&rd=", 0));
}

TEST(TipsFile, IdsAreReadFromBarsAndSpacesAndALongTextIsIgnored) {
  EXPECT_EQ((std::deque<LONG>{5, 12, 4}), CTipsManager::ParseIds(L"|5 12|-3|0|x|4"));
  EXPECT_TRUE(CTipsManager::ParseIds(std::wstring(130, L'|') + std::wstring(130, L'1')).empty());
  EXPECT_EQ(L"|9|7|3", CTipsManager::FormatIds({9, 7, 3}));
}

// ---- the schedules, through the download engine and the local server ----------------------

namespace {

// Timers the tests fire themselves: which ones are armed, with which period.
class TestTimers final : public TimerSink {
 public:
  void Start(UINT_PTR id, UINT ms) noexcept override { armed[id] = ms; }
  void Stop(UINT_PTR id) noexcept override { armed.erase(id); }
  std::map<UINT_PTR, UINT> armed;
};

// Passes the engine's notifications on to the manager and counts fetches started and finished,
// so that a test can wait until the manager has seen the answer.
struct Relay final : FileDownloadEvent {
  void OnDownloadEvent(FileDownloadInfo* info) override {
    if (info->status == 2 || info->status == 6) ++finished;
    if (target) target->OnDownloadEvent(info);
  }
  FileDownloadEvent* target = nullptr;
  int started = 0, finished = 0;
};
Relay g_relay;

int RelayDownload(FileDownloadEvent* event, FileDownloadSetting* setting) {
  g_relay.target = event;
  ++g_relay.started;
  return CFileDownloadManager::DownloadFile(&g_relay, setting);
}

HttpResponse Answer(int status, const std::string& body) {
  HttpResponse answer;
  answer.status = status;
  answer.body = body;
  return answer;
}

// The answers the server gives to one path, in order; the last one repeats.
class Answers {
 public:
  void Set(std::deque<HttpResponse> answers) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_ = std::move(answers);
  }
  HttpResponse Next() {
    std::lock_guard<std::mutex> hold(lock_);
    HttpResponse answer = answers_.empty() ? Answer(404, "gone") : answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }

 private:
  std::mutex lock_;
  std::deque<HttpResponse> answers_;
};

HttpResponse Ok(const std::string& body) { return Answer(200, body); }
// A body cut off after a few bytes: the download fails.
HttpResponse Broken() {
  HttpResponse answer = Answer(200, std::string(4000, 'x'));
  answer.dropAfter = 10;
  return answer;
}
// Arrives whole but is no document.
HttpResponse Garbage() { return Answer(500, "<html>server error"); }

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (GetTickCount() - start >= timeoutMs) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

class Schedules : public AdsAndTips {
 protected:
  static void SetUpTestSuite() {
    AdsAndTips::SetUpTestSuite();
    server_ = new HttpTestServer;  // kept for the whole run
    ASSERT_TRUE(server_->ok());
    server_->Handle("/ads/adtask.xml", [](const HttpRequest&) { return adAnswers_.Next(); });
    server_->Handle("/pc_lumora_tips.fcg", [](const HttpRequest&) { return tipAnswers_.Next(); });
  }
  void SetUp() override {
    AdsAndTips::SetUp();
    g_relay = Relay();
  }
  void TearDown() override {
    CFileDownloadManager::Uninit();
    PumpUntil([] { return false; }, 50);
  }
  // Fires an armed timer the way the window would; when that starts a fetch, waits until the
  // manager has seen its answer. Returns whether a fetch was made.
  template <typename Manager>
  bool Fire(Manager& manager, UINT_PTR id) {
    EXPECT_EQ(1u, timers_.armed.count(id)) << "timer " << id << " is not armed";
    const int before = g_relay.started;
    manager.OnTimer(id);
    if (g_relay.started == before) return false;
    EXPECT_TRUE(PumpUntil([] { return g_relay.finished == g_relay.started; })) << "no answer to the fetch";
    return true;
  }
  static HttpTestServer* server_;
  static Answers adAnswers_, tipAnswers_;
  TestTimers timers_;
};
HttpTestServer* Schedules::server_ = nullptr;
Answers Schedules::adAnswers_;
Answers Schedules::tipAnswers_;

std::string AdTask(int retrys, int retrysec, int check_hour, int turn_playsec) {
  return "<adconfig><general retrys=\"" + std::to_string(retrys) + "\" retrysec=\"" + std::to_string(retrysec) +
         "\" check_hour=\"" + std::to_string(check_hour) + "\"/><main_ads turn_playsec=\"" +
         std::to_string(turn_playsec) + "\"></main_ads></adconfig>";
}

std::string TipsDocument(int retrys, int retrysec, int next) {
  return "<tipsconfig retrys=\"" + std::to_string(retrys) + "\" retrysec=\"" + std::to_string(retrysec) +
         "\" next=\"" + std::to_string(next) + "\"/>";
}

using Armed = std::map<UINT_PTR, UINT>;

}  // namespace

TEST_F(Schedules, TheAdvertisementTaskIsRetriedAndFetchedAgainOnItsOwnSchedule) {
  // 1001 fetch, 1002 retry, 1003 rotate.
  adAnswers_.Set({Broken(), Garbage(), Ok(AdTask(2, 5, 2, 6)), Broken()});
  CAdManager::Config config = AdConfig();
  config.task_url = server_->base() + "/ads/adtask.xml";
  config.download = RelayDownload;
  config.timer_sink = &timers_;
  CAdManager ads(config, RecordEvent, nullptr);
  EXPECT_EQ((Armed{{1001, 1000}}), timers_.armed);

  const struct Step {
    UINT_PTR fire;
    bool fetches;
    Armed after;
  } kSteps[] = {
      // Until a task was read, a failure (a cut-off body, a page that is no task) retries every
      // ten minutes, however often.
      {1001, true, {{1002, 600000}}},
      {1002, true, {{1002, 600000}}},
      // The task's own schedule: fetched again after "check_hour", rotated every "turn_playsec".
      {1002, true, {{1001, 2 * 3600000}, {1003, 6000}}},
      // A failure now retries every "retrysec", "retrys" times, then gives up until the next
      // fetch is due (none here: the fetch timer stopped when it fired).
      {1001, true, {{1002, 5000}, {1003, 6000}}},
      {1002, true, {{1002, 5000}, {1003, 6000}}},
      {1002, true, {{1002, 5000}, {1003, 6000}}},
      {1002, false, {{1003, 6000}}},
  };
  for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    EXPECT_EQ(kSteps[i].fetches, Fire(ads, kSteps[i].fire));
    EXPECT_EQ(kSteps[i].after, timers_.armed);
  }
  EXPECT_EQ(6u, server_->RequestCount("/ads/adtask.xml"));
  EXPECT_EQ(2, ads.retries());
  EXPECT_EQ(2, ads.check_hours());
}

TEST_F(Schedules, TheTaskSaysWhetherAndWhenTheAdvertisementsAreFetchedAgain) {
  const struct Case {
    int check_hour, turn_playsec;
    Armed after;
  } kCases[] = {
      {0, 0, {}},  // fetched once per process, never rotated
      {1, 30, {{1001, 3600000}, {1003, 30000}}},
      {-1, -5, {}},
      // A period longer than a timer can wait is held at the longest one, not wrapped around
      // into a short one (1194 hours in milliseconds overflows 32 bits to under an hour).
      {1194, 5000000, {{1001, 0x7FFFFFFF}, {1003, 0x7FFFFFFF}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("check_hour " + std::to_string(c.check_hour));
    timers_.armed.clear();
    adAnswers_.Set({Ok(AdTask(3, 10, c.check_hour, c.turn_playsec))});
    CAdManager::Config config = AdConfig();
    config.task_url = server_->base() + "/ads/adtask.xml";
    config.download = RelayDownload;
    config.timer_sink = &timers_;
    CAdManager ads(config, RecordEvent, nullptr);
    EXPECT_TRUE(Fire(ads, CAdManager::kTimerFetch));
    EXPECT_EQ(c.after, timers_.armed);
  }
}

TEST_F(Schedules, TipsAreFetchedEveryNextSecondsAndRetriedRetrysTimesPerProcess) {
  tipAnswers_.Set({Ok(TipsDocument(2, 7, 60)), Broken(), Ok(TipsDocument(2, 7, 0)), Garbage(), Broken(),
                   Ok(TipsDocument(2, 7, 60))});
  CTipsManager tips;
  CTipsManager::Config config;
  config.url = Wide(server_->base()) + L"/pc_lumora_tips.fcg?v=1.0.0.1&p=PEER";
  config.tips_file = dir_ / L"Tips.cfg";
  config.module = zk_->module();
  config.loader = loader_;
  config.download = RelayDownload;
  config.timer_sink = &timers_;
  tips.Init(config, RecordEvent, nullptr);
  EXPECT_EQ((Armed{{1000, 300000}}), timers_.armed);  // five minutes after start

  // 1000 fetch, 2000 retry.
  const struct Step {
    UINT_PTR fire;
    Armed after;
  } kSteps[] = {
      {1000, {{1000, 60000}}},     // "next" seconds
      {1000, {{2000, 7000}}},      // a failed download: "retrysec" seconds
      {2000, {{1000, 10800000}}},  // retry 1 succeeds; "next" below 1 means three hours
      {1000, {{2000, 7000}}},      // a page that is no document counts as a failure
      {2000, {}},                  // retry 2 fails: "retrys" spent for the whole process
  };
  for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    EXPECT_TRUE(Fire(tips, kSteps[i].fire));
    EXPECT_EQ(kSteps[i].after, timers_.armed);
  }
  const std::vector<HttpRequest> requests = server_->Requests();
  size_t fetches = 0;
  for (const HttpRequest& request : requests) {
    if (request.path != "/pc_lumora_tips.fcg") continue;
    ++fetches;
    EXPECT_EQ(0u, request.query.rfind("v=1.0.0.1&p=PEER&rd=", 0)) << request.query;
  }
  EXPECT_EQ(5u, fetches);
  tips.Stop();
  EXPECT_TRUE(timers_.armed.empty());
}
