// The halls of the game box core with real processes: the core object lives in this process
// (its peer is product 1000000), the stand-in hall program runs as the halls, copied into a
// program folder of the test's own beside the libraries it needs, and logs what it receives.
// Hall installers come from the local test server through the download engine and the
// stand-in download library.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "core_test_support.h"
#include "confined_path.h"
#include "deploy_settings.h"
#include "code_signature.h"
#include "digest.h"
#include "download_place.h"
#include "game_manager.h"
#include "hall_downloader.h"
#include "hall_list.h"
#include "hall_manager.h"
#include "ipc_peer_impl.h"
#include "lumora_core.h"
#include "script_data_loader.h"
#include "test_paths.h"
#include "zkdata_library.h"

namespace qorvin {

// The test's way into the core: a hall list and program folder of the test's choosing.
class CoreTestAccess {
 public:
  static void UseHalls(CLumoraCore* core, const std::wstring& list, const std::wstring& folder) {
    core->halls_.Close();
    core->halls_.Init(core, ZkDataLibrary::Instance().module(), list, folder);
  }
};

}  // namespace qorvin

using namespace qorvin;
using namespace qorvin::testing;
using qorvin::halls::HallManager;

namespace {

std::wstring AnsiToWide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string ReadText(const std::wstring& path) {
  std::string bytes;
  return ReadFileBytes(path, &bytes) ? bytes : std::string();
}

bool CopyInto(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE; }

// A member of a script object, or VT_EMPTY.
unique_variant Member(const VARIANT& object, const wchar_t* name) {
  unique_variant value;
  if (V_VT(&object) != VT_DISPATCH || !V_DISPATCH(&object)) return value;
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(V_DISPATCH(&object)->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return value;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  (void)V_DISPATCH(&object)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.put(),
                                    nullptr, nullptr);
  return value;
}

// A script object with the given members (texts and numbers).
unique_variant ScriptObject(const std::vector<std::pair<const wchar_t*, std::wstring>>& texts,
                            const std::vector<std::pair<const wchar_t*, LONG>>& numbers = {}) {
  unique_variant out;
  com_ptr<IDispatchEx> object = ScriptDataLoader::Instance().NewObject();
  if (!object) return out;
  std::vector<std::pair<const wchar_t*, unique_variant>> members;
  for (const auto& t : texts) members.emplace_back(t.first, Bstr(t.second.c_str()));
  for (const auto& n : numbers) members.emplace_back(n.first, I4(n.second));
  for (const auto& m : members) {
    DISPID dispid = 0;
    unique_bstr key = unique_bstr::from(std::wstring(m.first));
    if (FAILED(object->GetDispID(key.get(), fdexNameEnsure, &dispid))) return out;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {const_cast<VARIANT*>(m.second.get()), &put, 1, 1};
    if (FAILED(object->InvokeEx(dispid, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr)))
      return out;
  }
  V_VT(out.put()) = VT_DISPATCH;
  V_DISPATCH(out.get()) = object.detach();
  return out;
}

// Events of one name: (p1, p2) as received.
std::vector<const SinkCall*> EventsNamed(const CoreHost& host, const wchar_t* name) {
  std::vector<const SinkCall*> found;
  for (const SinkCall& call : host.Events())
    if (call.args.size() >= 3 && BstrOf(*call.args[2].get()) == name) found.push_back(&call);
  return found;
}
const VARIANT& P1(const SinkCall* call) { return *call->args[1].get(); }
const VARIANT& P2(const SinkCall* call) { return *call->args[0].get(); }

struct Hall {
  Hall(LONG id_, std::wstring path_, LONG limit_ = 1, LONG refresh_ = 0, LONG autoadd_ = 0)
      : id(id_), path(std::move(path_)), limit(limit_), refresh(refresh_), autoadd(autoadd_) {}
  LONG id;
  std::wstring path;
  LONG limit;
  LONG refresh;
  LONG autoadd;
  LONG logincheck = 1;
  std::wstring downurl;
  std::wstring sha256;
};

std::string HallListXml(const std::vector<Hall>& halls) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<halllist>\r\n";
  for (const Hall& h : halls) {
    xml += "<hall id=\"" + std::to_string(h.id) + "\"><desc>d</desc><hallname>Hall " + std::to_string(h.id) +
           "</hallname><downurl>" + Narrow(h.downurl) + "</downurl><path>" + Narrow(h.path) + "</path><limit>" +
           std::to_string(h.limit) + "</limit><synclogininfo>0</synclogininfo><needlogin>0</needlogin><refresh>" +
           std::to_string(h.refresh) + "</refresh><autoadd>" + std::to_string(h.autoadd) +
           "</autoadd><minversion></minversion><maxversion></maxversion><logincheck>" + std::to_string(h.logincheck) +
           "</logincheck><sha256>" + Narrow(h.sha256) + "</sha256></hall>\r\n";
  }
  return xml + "</halllist>\r\n";
}

// Points the download engine's library downloads at the stand-in download library.
class DownloadLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                    nullptr);
    const std::wstring dll = ModuleDir() + L"download_interface.dll";
    RegSetValueExW(key, L"file_path", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};
const auto* const kDownloadLibrary = ::testing::AddGlobalTestEnvironment(new DownloadLibraryEnvironment);

class HallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    host_ = std::make_unique<CoreHost>();
    ASSERT_EQ(S_OK, host_->Call(L"INIT", nullptr, I4(0)));
    dir_ = std::make_unique<ScratchDir>(L"halls");
    folder_ = dir_->path() + L"Program";
    CreateDirectoryW(folder_.c_str(), nullptr);
    for (const wchar_t* lib : {L"zkdata.dll", L"Pipero.dll"}) ASSERT_TRUE(CopyInto(ModuleDir() + lib, folder_ + L"\\" + lib));
  }
  void TearDown() override {
    // Close what the test left running.
    (void)host_->Call(L"CLOSEALLGAME");
    PumpUntil([&] { return AllHallsGone(); }, 10000);
    for (auto& process : Manager().Processes()) {
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, process.second.processId)) {
        if (process.second.processId != GetCurrentProcessId()) TerminateProcess(h, 1);
        CloseHandle(h);
      }
    }
    EXPECT_EQ(S_OK, host_->Call(L"UNINIT"));
    host_.reset();
    Sleep(200);  // the halls' programs let go of their files
    dir_.reset();
    CoUninitialize();
  }

  HallManager& Manager() { return host_->object()->hall_manager(); }

  bool AllHallsGone() {
    for (auto& process : Manager().Processes()) (void)Manager().CountRunning(process.first.first, true);  // drops the dead
    for (auto& process : Manager().Processes())
      if (process.second.processId != GetCurrentProcessId()) return false;
    return true;
  }

  // Writes the hall list, lays the stand-in hall program down as each ".exe" hall that `present`
  // names, and points the core's halls at both.
  void UseHalls(const std::vector<Hall>& halls, const std::vector<std::wstring>& present) {
    const std::wstring list = dir_->path() + L"HallList.xml";
    ASSERT_TRUE(WriteFileBytes(list, HallListXml(halls)));
    for (const std::wstring& name : present) {
      if (name.size() > 4 && name.substr(name.size() - 4) == L".dll") ASSERT_TRUE(WriteFileBytes(folder_ + L"\\" + name, "x"));
      else ASSERT_TRUE(CopyInto(ModuleDir() + L"StandInHall.exe", folder_ + L"\\" + name));
    }
    CoreTestAccess::UseHalls(host_->object(), list, folder_);
  }

  LONG StartGame(LONG hall, const std::wstring& line) {
    unique_variant result;
    EXPECT_EQ(S_OK, host_->Call(L"STARTGAME", result.put(), I4(hall), Bstr(line.c_str())));
    return V_VT(result.get()) == VT_I4 ? V_I4(result.get()) : -100;
  }

  std::wstring CanLogout() {
    unique_variant result;
    EXPECT_EQ(S_OK, host_->Call(L"CANLOGOUT", result.put()));
    return BstrOf(*result.get());
  }

  std::wstring Log(const wchar_t* name) { return dir_->path() + name; }
  // Waits (pumping this thread's messages) until the log holds `text` `times` times.
  bool LogShows(const wchar_t* name, const std::string& text, int times = 1, DWORD timeoutMs = 30000) {
    return PumpUntil(
        [&] {
          const std::string log = ReadText(Log(name));
          int n = 0;
          for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
          return n >= times;
        },
        timeoutMs);
  }
  // Sends once and waits (pumping this thread's messages) until `seen`.
  static bool SentAndSeen(const std::function<void()>& send, const std::function<bool()>& seen) {
    send();
    return PumpUntil(seen, 10000);
  }
  bool HasProcess(LONG hall, LONG game) {
    const auto processes = Manager().Processes();
    return processes.count({hall, game}) != 0;
  }

  std::unique_ptr<CoreHost> host_;
  std::unique_ptr<ScratchDir> dir_;
  std::wstring folder_;
};

// ---- the hall list ------------------------------------------------------------------------------

TEST(HallList, KeepsOnlyWellFormedHallsWhoseProgramStaysInTheProgramFolder) {
  ASSERT_TRUE(ZkDataLibrary::Instance().Request());
  const ZkDataModule& zk = *ZkDataLibrary::Instance().module();
  auto hall = [](const char* id, const char* path) {
    return std::string("<hall id=\"") + id + "\"><hallname>n" + id + "</hallname><path>" + path +
           "</path><limit>2</limit></hall>";
  };
  struct Case {
    const char* what;
    std::string xml;
    std::vector<LONG> ids;
  } cases[] = {
      {"one hall is the map itself", "<halllist>" + hall("1000002", "QorvinPlay.exe") + "</halllist>", {1000002}},
      {"a list", "<halllist>" + hall("1000001", "Deskara.dll") + hall("1000002", "a\\b.exe") + "</halllist>",
       {1000001, 1000002}},
      {"the first of a duplicate id wins",
       "<halllist>" + hall("1000002", "first.exe") + hall("1000002", "second.exe") + "</halllist>", {1000002}},
      {"truncated", "<halllist>" + hall("1000002", "QorvinPlay.exe").substr(0, 30), {}},
      {"not a hall list", "<games><hall id=\"5\"/></games>", {}},
      {"ids that are not numbers", "<halllist>" + hall("x1", "a.exe") + hall("", "b.exe") + "</halllist>", {}},
      {"paths that leave the folder",
       "<halllist>" + hall("1", "..\\evil.exe") + hall("2", "C:\\Windows\\notepad.exe") + hall("3", "\\root.exe") +
           hall("4", "CON") + hall("5", "sub\\..\\..\\x.exe") + hall("6", "nul.exe") + hall("7", "") +
           hall("8", "d:x.exe") + hall("9", "\\\\server\\share\\x.exe") + hall("10", "ok.exe") + "</halllist>",
       {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const halls::HallMap map = halls::ParseHallList(zk, c.xml);
    std::vector<LONG> ids;
    for (const auto& h : map) ids.push_back(h.first);
    EXPECT_EQ(c.ids, ids);
  }
  const halls::HallMap duplicate = halls::ParseHallList(zk, cases[2].xml);
  EXPECT_EQ(L"first.exe", duplicate.at(1000002).path);
  EXPECT_EQ(2, duplicate.at(1000002).limit);
  EXPECT_TRUE(halls::ReadHallList(zk, L"C:\\no\\such\\HallList.xml").empty());
  ZkDataLibrary::Instance().Release();
}

// ---- starts, limits and the process map ---------------------------------------------------------

TEST_F(HallsTest, ASingleProcessHallIsBroughtToTheFrontAndItsEndIsFollowed) {
  UseHalls({{1000101, L"Hall1000101.exe"}}, {L"Hall1000101.exe"});
  const std::wstring log = L" -log \"" + Log(L"a.log") + L"\"";
  EXPECT_EQ(L"", CanLogout());
  EXPECT_EQ(0, StartGame(1000101, L"-gameid 5" + log));
  ASSERT_TRUE(LogShows(L"a.log", "started"));
  // The hall program sees the command line with the box's start type.
  EXPECT_NE(std::string::npos, ReadText(Log(L"a.log")).find("-starttype mgr")) << ReadText(Log(L"a.log"));
  EXPECT_TRUE(HasProcess(1000101, -1));
  EXPECT_EQ(L"Hall 1000101", CanLogout());

  // Limit 1, refresh 0: the running hall is asked to come to the front.
  EXPECT_TRUE(SentAndSeen([&] { EXPECT_EQ(3, StartGame(1000101, L"-gameid 6" + log)); },
                         [&] { return LogShows(L"a.log", "op BringWndToTop", 1, 0); }));
  EXPECT_EQ(1, static_cast<int>(ReadText(Log(L"a.log")).find("started", 0) != std::string::npos));

  // Closing every game: the hall reports its end (10004) and the process map follows.
  EXPECT_EQ(S_OK, host_->Call(L"CLOSEALLGAME"));
  ASSERT_TRUE(LogShows(L"a.log", "closed"));
  EXPECT_TRUE(PumpUntil([&] { return !HasProcess(1000101, -1); }, 10000));
  EXPECT_EQ(L"", CanLogout());

  // A hall that was already running when the box started is found through "GetGameProcList".
  ChildProcess running;
  ASSERT_TRUE(running.Start(L"\"" + folder_ + L"\\Hall1000101.exe\" -gameid 9" + log));
  ASSERT_TRUE(LogShows(L"a.log", "started", 2));
  UseHalls({{1000101, L"Hall1000101.exe"}}, {});
  EXPECT_TRUE(LogShows(L"a.log", "op GetGameProcList"));
  EXPECT_TRUE(PumpUntil([&] { return HasProcess(1000101, -1); }, 10000));
  EXPECT_EQ(running.Pid(), Manager().Processes().at({1000101, -1}).processId);
}

TEST_F(HallsTest, AHallOfSeveralProcessesCountsGamesAgainstItsLimit) {
  UseHalls({{1000102, L"Hall1000102.exe", 3}}, {L"Hall1000102.exe"});
  const std::wstring log = L" -log \"" + Log(L"b.log") + L"\"";
  EXPECT_EQ(0, StartGame(1000102, L"-gameid 7" + log));
  ASSERT_TRUE(LogShows(L"b.log", "started"));
  // The same game again: its own window comes to the front.
  EXPECT_TRUE(SentAndSeen([&] { EXPECT_EQ(1, StartGame(1000102, L"-gameid 7" + log)); },
                         [&] { return LogShows(L"b.log", "op BringWndToTop GameID=7", 1, 0); }))
      << ReadText(Log(L"b.log"));
  EXPECT_EQ(0, StartGame(1000102, L"-gameid 8" + log));
  EXPECT_EQ(0, StartGame(1000102, L"-gameid 9" + log));
  ASSERT_TRUE(LogShows(L"b.log", "started", 3));
  EXPECT_EQ(2, StartGame(1000102, L"-gameid 10" + log));
  EXPECT_TRUE(HasProcess(1000102, 7) && HasProcess(1000102, 8) && HasProcess(1000102, 9));
  EXPECT_FALSE(HasProcess(1000102, 10));
}

TEST_F(HallsTest, HiddenStartsNeitherOfferInstallationNorCountAgainstTheLimit) {
  UseHalls({{1000103, L"Missing1000103.exe"}, {1000101, L"Hall1000101.exe"}}, {L"Hall1000101.exe"});
  // A missing program: installation is offered unless the start is hidden.
  EXPECT_EQ(6, StartGame(1000103, L"-gameid 1 -hide 1"));
  EXPECT_TRUE(EventsNamed(*host_, L"ConfirmInstallHallFile").empty());
  EXPECT_EQ(6, StartGame(1000103, L"-gameid 1"));
  const auto offers = EventsNamed(*host_, L"ConfirmInstallHallFile");
  ASSERT_EQ(1u, offers.size());
  EXPECT_EQ(1000103, V_I4(Member(P1(offers[0]), L"HallID").get()));
  EXPECT_EQ(L"-gameid 1", BstrOf(*Member(P1(offers[0]), L"Argv").get()));
  EXPECT_EQ(L"Hall 1000103", BstrOf(*Member(P1(offers[0]), L"HallName").get()));
  // A hall that is not listed at all: the same offer, with no name.
  EXPECT_EQ(6, StartGame(1000199, L""));

  const std::wstring log = L" -log \"" + Log(L"c.log") + L"\"";
  EXPECT_EQ(0, StartGame(1000101, L"-hide 1" + log));
  ASSERT_TRUE(LogShows(L"c.log", "started"));
  EXPECT_EQ(1, Manager().Processes().at({1000101, -1}).windowStatus);
  EXPECT_EQ(L"", CanLogout());
  EXPECT_EQ(0, StartGame(1000101, L"-gameid 2" + log));  // the hidden one does not count
  ASSERT_TRUE(LogShows(L"c.log", "started", 2));
  EXPECT_EQ(L"Hall 1000101", CanLogout());
}

TEST_F(HallsTest, AHallThatDiesWithoutReportingIsDroppedAtTheNextStart) {
  UseHalls({{1000104, L"Hall1000104.exe"}}, {L"Hall1000104.exe"});
  const std::wstring log = L" -log \"" + Log(L"d.log") + L"\"";
  EXPECT_EQ(0, StartGame(1000104, L"-exitms 300" + log));
  ASSERT_TRUE(LogShows(L"d.log", "died"));
  const DWORD pid = Manager().Processes().at({1000104, -1}).processId;
  if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
  }
  EXPECT_EQ(0, StartGame(1000104, L"" + log));  // not 3: the dead process no longer counts
  EXPECT_TRUE(LogShows(L"d.log", "started", 2));
}

// ---- commands from other processes ------------------------------------------------------------

// A peer of this test posing as a hall; records what the box sends it.
class TestHall final : public IPiperoEvent {
 public:
  explicit TestHall(LONG id) : id_(id) {}
  ~TestHall() { peer_.Close(); }
  bool Open() { return SUCCEEDED(peer_.Open(id_, {1000000}, this)); }
  void Send(LONG command, const std::map<std::string, std::wstring>& texts, const std::map<std::string, LONG>& numbers) {
    ZkDataRef map = ZkDataRef::Create(*ZkDataLibrary::Instance().module());
    for (const auto& t : texts) (void)map.Item(t.first.c_str()).SetText(t.second.c_str());
    for (const auto& n : numbers) (void)map.Item(n.first.c_str()).SetInt(static_cast<int32_t>(n.second));
    EXPECT_TRUE(peer_.Send(command, map, 1000000));
  }
  std::string Received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IPiperoEvent))) {
      *ppv = static_cast<IPiperoEvent*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnEvent(LONG, BSTR name, VARIANT data) override {
    ZkDataRef command;
    LONG id = 0;
    if (CIPCPeerCore::DecodeEvent(ZkDataLibrary::Instance().module(), name, data, &command, &id) != S_OK) return S_OK;
    std::lock_guard<std::mutex> hold(lock_);
    received_ += std::to_string(id) + " " + Narrow(command.Item("_Op").GetText()) + " bSaved=" +
                 std::to_string(command.Item("bSaved").GetInt()) +
                 (command.HasKey("QueryToken") ? " token=" + command.Item("QueryToken").GetBytes() : "") + "\n";
    return S_OK;
  }

 private:
  LONG id_;
  CIPCPeerCore peer_;
  std::mutex lock_;
  std::string received_;
};

TEST_F(HallsTest, ProcessReportsAreTakenOnlyWithTheirFieldsAndTheBoxsOwnEndIsIgnored) {
  UseHalls({{1000105, L"Hall1000105.exe", 3}, {1000106, L"Hall1000106.exe"}}, {});
  TestHall hall(1000105);
  ASSERT_TRUE(hall.Open());
  const LONG me = static_cast<LONG>(GetCurrentProcessId());
  // Missing or mistyped fields: nothing recorded.
  hall.Send(10005, {{"GameID", L"abc"}}, {{"HallID", 1000105}, {"ProcessID", me}, {"WndStatus", 0}});
  hall.Send(10005, {}, {{"HallID", 1000105}, {"GameID", 3}, {"WndStatus", 0}});
  hall.Send(10022, {{"nGameID", L""}}, {{"nHallID", 1000105}, {"nProcessID", me}});
  // Well-formed reports, one with the game id as text as the flash hall sends it; a hall of
  // limit 1 keeps its process under the game id -1.
  hall.Send(10005, {}, {{"HallID", 1000105}, {"GameID", 4}, {"ProcessID", me}, {"WndStatus", 0}});
  hall.Send(10022, {{"nGameID", L"5"}}, {{"nHallID", 1000105}, {"nProcessID", me}});
  hall.Send(10022, {}, {{"nHallID", 1000106}, {"nGameID", 77}, {"nProcessID", me}});
  ASSERT_TRUE(PumpUntil([&] { return HasProcess(1000105, 4) && HasProcess(1000105, 5) && HasProcess(1000106, -1); }, 10000));
  // The box's own 10004 (HallID 1000000) and a 10004 without its game id change nothing.
  hall.Send(10004, {}, {{"HallID", 1000000}, {"GameID", 4}, {"ProcessID", me}});
  hall.Send(10004, {}, {{"HallID", 1000105}, {"ProcessID", me}});
  hall.Send(10004, {}, {{"HallID", 1000105}, {"GameID", 5}, {"ProcessID", me}});
  ASSERT_TRUE(PumpUntil([&] { return !HasProcess(1000105, 5); }, 10000));
  EXPECT_TRUE(HasProcess(1000105, 4));
  EXPECT_EQ(2u, Manager().Processes().size());  // the mistyped reports added nothing
  hall.Send(10004, {{"GameID", L"x"}}, {{"HallID", 1000106}});  // limit 1: the game id is not needed
  EXPECT_TRUE(PumpUntil([&] { return !HasProcess(1000106, -1); }, 10000));
  hall.Send(10004, {}, {{"HallID", 1000105}, {"GameID", 4}});
  EXPECT_TRUE(PumpUntil([&] { return Manager().Processes().empty(); }, 10000));
}

TEST_F(HallsTest, AGameStartedInAHallLandsInTheLibraryAndLeavesItOnRemoval) {
  UseHalls({{1000107, L"Hall1000107.exe"}}, {L"Hall1000107.exe"});
  CGameManager* games = host_->object()->game_library().library();
  ASSERT_NE(nullptr, games);
  const std::wstring id = L"9" + std::to_wstring(GetTickCount() % 100000);
  (void)games->RemoveGame(id);
  const std::wstring log = L" -log \"" + Log(L"e.log") + L"\"";
  EXPECT_EQ(0, StartGame(1000107, L"-gameid " + id + L" -gamename \"Rope Bridge\" -save" + log));
  ASSERT_TRUE(LogShows(L"e.log", "started"));
  ASSERT_TRUE(PumpUntil([&] { return games->Contains(1000107, id); }, 15000));
  EXPECT_EQ(L"-gameid " + id + L" -hallid 1000107 -gamename Rope Bridge", games->StartArgv(1000107, id));
  EXPECT_FALSE(EventsNamed(*host_, L"AddGame").empty());

  // The hall goes; this test speaks for it from here on.
  EXPECT_EQ(S_OK, host_->Call(L"CLOSEALLGAME"));
  ASSERT_TRUE(LogShows(L"e.log", "closed"));
  TestHall hall(1000107);
  ASSERT_TRUE(hall.Open());
  // Is it saved? The answer goes to the asking hall, with the query's token.
  EXPECT_TRUE(SentAndSeen([&] { hall.Send(10007, {{"GameID", id}, {"QueryToken", L"5eed"}}, {{"HallID", 1000107}}); },
                         [&] { return hall.Received().find("10003 RetFlashSaved bSaved=1 token=5eed\n") != std::string::npos; }))
      << hall.Received();
  hall.Send(10002, {}, {{"HallID", 1000107}, {"GameID", static_cast<LONG>(_wtol(id.c_str()))}});
  EXPECT_TRUE(PumpUntil([&] { return !games->Contains(1000107, id); }, 10000));
  EXPECT_TRUE(SentAndSeen([&] { hall.Send(10007, {{"GameID", id}}, {{"HallID", 1000107}}); },
                         [&] { return hall.Received().find("bSaved=0\n") != std::string::npos; }))
      << hall.Received();
}

// ---- the start methods and the library --------------------------------------------------------

TEST_F(HallsTest, StartMethodsAddGamesRewriteTheOperateIdAndRaiseStartGameForDllHalls) {
  UseHalls({{1000108, L"Hall1000108.dll", 1, 0, 1}}, {L"Hall1000108.dll"});
  CGameManager* games = host_->object()->game_library().library();
  ASSERT_NE(nullptr, games);
  const std::wstring id = L"8" + std::to_wstring(GetTickCount() % 100000);
  for (const wchar_t* gone : {id.c_str(), L"42", L"556"}) (void)games->RemoveGame(gone);

  // Game id 42 starts the hall but adds nothing.
  EXPECT_EQ(0, StartGame(1000108, L"-gameid 42 -gamename Answer"));
  EXPECT_FALSE(games->ContainsId(L"42"));
  auto starts = EventsNamed(*host_, L"StartGame");
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ(1000108, V_I4(&P1(starts[0])));
  EXPECT_EQ(L"-gameid 42 -gamename Answer -starttype mgr ", BstrOf(P2(starts[0])));

  const std::wstring line = L"-gameid " + id + L" -gamename Five -operateid 9";
  EXPECT_EQ(0, StartGame(1000108, line));
  EXPECT_EQ(line, games->StartArgv(1000108, id));
  unique_variant result;
  EXPECT_EQ(S_OK, host_->Call(L"STARTGAMEFROMFLASH", result.put(), Bstr((id + L";Five;1000108").c_str())));
  EXPECT_EQ(0, V_I4(result.get()));
  starts = EventsNamed(*host_, L"StartGame");
  ASSERT_EQ(3u, starts.size());
  EXPECT_EQ(L"-gameid " + id + L" -gamename Five -nocmd 9 -operateid 2 -starttype mgr ", BstrOf(P2(starts[2])));

  EXPECT_EQ(S_OK, host_->Call(L"STARTRECGAME", nullptr, Bstr(L"-gameid 556 -hallid 1000108 -gamename Six")));
  starts = EventsNamed(*host_, L"StartGame");
  ASSERT_EQ(4u, starts.size());
  EXPECT_EQ(L"-gameid 556 -gamename Six  -starttype mgr ", BstrOf(P2(starts[3])));
  EXPECT_EQ(L"-gameid 556 -gamename Six ", games->StartArgv(1000108, L"556"));
  (void)games->RemoveGame(id);
  (void)games->RemoveGame(L"556");

  // Parameters of the wrong kind.
  EXPECT_EQ(E_INVALIDARG, host_->Call(L"STARTGAMEFROMFLASH", result.put(), Bstr(L"1;no hall")));
  EXPECT_EQ(E_INVALIDARG, host_->Call(L"STARTGAMEFROMFLASH", result.put(), I4(5)));
  EXPECT_EQ(E_INVALIDARG, host_->Call(L"STARTGAME", result.put(), I4(1000108), I4(1)));
  EXPECT_EQ(E_INVALIDARG, host_->Call(L"STARTRECGAME", nullptr, I4(1)));
  unique_variant operation = ScriptObject({{L"Action", L"x"}});
  EXPECT_EQ(S_FALSE, host_->Call(L"DOGAMEOPERATION", nullptr, Bstr(L"1000108"), std::move(operation)));
  EXPECT_EQ(E_INVALIDARG, host_->Call(L"DOGAMEOPERATION", nullptr, I4(-1), ScriptObject({{L"Action", L"x"}})));
  EXPECT_EQ(E_INVALIDARG, host_->Call(L"CANLOGOUT"));
}

TEST_F(HallsTest, DoGameOperationReachesTheRunningHall) {
  UseHalls({{1000109, L"Hall1000109.exe"}}, {L"Hall1000109.exe"});
  EXPECT_EQ(0, StartGame(1000109, L"-log \"" + Log(L"f.log") + L"\""));
  ASSERT_TRUE(LogShows(L"f.log", "started"));
  EXPECT_TRUE(SentAndSeen(
      [&] { EXPECT_EQ(S_OK, host_->Call(L"DOGAMEOPERATION", nullptr, I4(1000109), ScriptObject({{L"Action", L"pause"}}))); },
      [&] { return LogShows(L"f.log", "op DoGameOperation Action=pause", 1, 0); }));
}

// ---- the hall module downloader -----------------------------------------------------------------

class HallInstallTest : public HallsTest {
 protected:
  // Serves the installer `program` at `url` and lists hall 1000110 with it.
  void ListHallWithInstaller(const wchar_t* program, const std::string& url, const std::wstring& sha) {
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(ModuleDir() + program, &bytes));
    HttpResponse response;
    response.body = bytes;
    CoreTestServer().Route(url, response);
    const std::string base = CoreTestServer().base() + url;
    const std::wstring downurl(base.begin(), base.end());
    Hall hall{1000110, L"Hall1000110.exe"};
    hall.downurl = downurl;
    hall.sha256 = sha.empty() ? trust::ToHexW(trust::FileDigest(trust::DigestKind::kSha256, ModuleDir() + program)) : sha;
    if (sha == L"none") hall.sha256.clear();
    UseHalls({hall}, {});
  }
  // The deployment settings' checksum of hall 1000110's installer (nullptr: none).
  static void SetSettingSum(const wchar_t* sum) {
    WritePrivateProfileStringW(L"HallInstallerSha256", L"1000110", sum, deploy::SettingsPath().c_str());
  }
  void Install(const std::wstring& argv) {
    EXPECT_EQ(S_OK, host_->Call(L"INSTALLGAMEHALLFILE", nullptr,
                                ScriptObject({{L"Argv", argv}}, {{L"HallID", 1000110}})));
  }
  // The status codes raised so far, progress (2) left out, with the detail of 6.
  std::string Statuses() {
    std::string out;
    for (const SinkCall* call : EventsNamed(*host_, L"GameHallDownloadStatus")) {
      const LONG code = V_I4(&P1(call));
      if (code == 2) continue;
      out += std::to_string(code);
      if (code == 6) out += "(" + std::to_string(V_I4(&P2(call))) + ")";
      out += " ";
    }
    return out;
  }
  bool Ended() {
    return PumpUntil([&] { return Statuses().find_first_of("45") != std::string::npos; }, 60000);
  }
};

TEST_F(HallInstallTest, AMissingHallIsDownloadedInstalledAndStartedWithItsFirstArguments) {
  ListHallWithInstaller(L"HallSetupOk.exe", "/halls/ok-" + std::to_string(GetTickCount()) + ".exe", L"");
  const std::wstring argv = L"-gameid 31 -log \"" + Log(L"g.log") + L"\"";
  EXPECT_EQ(6, StartGame(1000110, argv));
  Install(argv);
  Install(argv);  // a second request while the first runs is ignored
  ASSERT_TRUE(Ended()) << Statuses();
  EXPECT_EQ("1 3 5 ", Statuses());
  // Progress objects carry the hall's name and a percentage.
  for (const SinkCall* call : EventsNamed(*host_, L"GameHallDownloadStatus")) {
    if (V_I4(&P1(call)) != 2) continue;
    EXPECT_EQ(L"Hall 1000110", BstrOf(*Member(P2(call), L"HallName").get()));
    const LONG per = V_I4(Member(P2(call), L"Per").get());
    EXPECT_TRUE(per >= 0 && per <= 100) << per;
  }
  EXPECT_TRUE(GetFileAttributesW((folder_ + L"\\Hall1000110.exe").c_str()) != INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(LogShows(L"g.log", "started"));
  EXPECT_NE(std::string::npos, ReadText(Log(L"g.log")).find("-gameid 31"));
  EXPECT_TRUE(PumpUntil([&] { return HasProcess(1000110, -1); }, 10000));

  // An unknown hall: nothing at all.
  host_->ClearEvents();
  EXPECT_EQ(S_OK, host_->Call(L"INSTALLGAMEHALLFILE", nullptr, ScriptObject({{L"Argv", L""}}, {{L"HallID", 1000999}})));
  EXPECT_EQ("", Statuses());
}

TEST_F(HallInstallTest, AnInstallerThatFailsHangsOrIsNotTheListedOneLeavesTheHallMissing) {
  struct Case {
    const wchar_t* program;
    const char* what;
    bool wrongSum;
    std::string statuses;
  } cases[] = {
      {L"HallSetupFail.exe", "fails", false, "1 3 5 "},
      {L"HallSetupHang.exe", "hangs", false, "1 3 6(1460) 5 "},
      {L"HallSetupOk.exe", "does-not-match", true, "1 3 6(577) 5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_->ClearEvents();
    ListHallWithInstaller(c.program, std::string("/halls/") + c.what + "-" + std::to_string(GetTickCount()) + ".exe",
                          c.wrongSum ? std::wstring(64, L'0') : L"");
    Install(L"-gameid 32");
    if (Manager().downloader()) Manager().downloader()->set_installer_timeout(2000);
    ASSERT_TRUE(Ended()) << Statuses();
    EXPECT_EQ(c.statuses, Statuses());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder_ + L"\\Hall1000110.exe").c_str()));
    // The hall is still missing, so its start offers installation again.
    EXPECT_EQ(1u, EventsNamed(*host_, L"ConfirmInstallHallFile").size());
  }
}

// The installer's checksum comes from the hall list or, when the list names none, from the
// deployment settings ([HallInstallerSha256] by hall id); with neither, the installer must be
// signed by a publisher the settings pin. A wrong checksum deletes the downloaded file unrun; an
// installer refused for want of a trusted signature stays where it landed.
TEST_F(HallInstallTest, AnInstallerRunsWhenItMatchesItsChecksumOrIsSignedByAPinnedPublisher) {
  const std::wstring right = trust::ToHexW(trust::FileDigest(trust::DigestKind::kSha256, ModuleDir() + L"HallSetupOk.exe"));
  const std::wstring wrong(64, L'0');
  std::string cert;
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"demo.crt", &cert));
  const std::wstring demo = trust::CertificateThumbprint(cert);
  struct Case {
    const char* what;
    const wchar_t* program;
    std::wstring list;        // "none": the list names no checksum
    const wchar_t* setting;   // nullptr: the settings name none
    bool installed;
    bool deleted;             // a refused installer that is deleted
    const char* refusal;      // the statuses of a refusal, with the Windows code that says why
  } cases[] = {
      {"settings only", L"HallSetupOk.exe", L"none", right.c_str(), true, false, ""},
      {"list right, settings wrong: the list wins", L"HallSetupOk.exe", right, wrong.c_str(), true, false, ""},
      {"list wrong, settings right: the list wins", L"HallSetupOk.exe", wrong, right.c_str(), false, true,
       "1 3 6(577) 5 "},
      {"neither, not signed", L"HallSetupOk.exe", L"none", nullptr, false, false, "1 3 6(-2146762496) 5 "},
      {"neither, signed by the pinned publisher", L"HallSetupOkSigned.exe", L"none", nullptr, true, false, ""},
      {"neither, signed by another publisher", L"HallSetupOkForeign.exe", L"none", nullptr, false, false,
       "1 3 6(-2146762748) 5 "},
      {"signed by the pinned publisher but not the listed checksum", L"HallSetupOkSigned.exe", wrong, nullptr,
       false, true, "1 3 6(577) 5 "},
  };
  WritePrivateProfileStringW(L"Trust", L"Publishers", demo.c_str(), deploy::SettingsPath().c_str());
  const std::wstring installed = folder_ + L"\\Hall1000110.exe";
  int starts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_->ClearEvents();
    SetSettingSum(c.setting);
    ListHallWithInstaller(c.program, std::string("/halls/sum-") + std::to_string(GetTickCount()) + ".exe", c.list);
    Install(L"-gameid 33 -log \"" + Log(L"h.log") + L"\"");
    ASSERT_TRUE(Ended()) << Statuses();
    const std::wstring file = Manager().downloader()->last_installer();
    EXPECT_FALSE(file.empty());
    // In the hall installers' own folder, under a name the box made rather than the server's.
    EXPECT_TRUE(IsPathInside(file, trust::DownloadFolder(AnsiToWide(CFileDownloadManager::GetDownloadTempPath()),
                                                         trust::DownloadKind::kHallInstaller)))
        << std::string(file.begin(), file.end());
    EXPECT_EQ(std::wstring::npos, file.find(L"sum-"));
    if (c.installed) {
      EXPECT_EQ("1 3 5 ", Statuses());
      ASSERT_TRUE(LogShows(L"h.log", "started", ++starts));
      // The started hall goes again, and with it the installed program, for the next case.
      EXPECT_EQ(S_OK, host_->Call(L"CLOSEALLGAME"));
      ASSERT_TRUE(PumpUntil([&] { return !HasProcess(1000110, -1); }, 10000));
      EXPECT_TRUE(PumpUntil([&] { return DeleteFileW(installed.c_str()) != FALSE; }, 10000));
    } else {
      EXPECT_EQ(c.refusal, Statuses());
      EXPECT_EQ(c.deleted, GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(installed.c_str()));
      EXPECT_EQ(1u, EventsNamed(*host_, L"ConfirmInstallHallFile").size());
    }
  }
  SetSettingSum(nullptr);
  WritePrivateProfileStringW(L"Trust", L"Publishers", nullptr, deploy::SettingsPath().c_str());
}

}  // namespace
