// The flash hall component as its window program runs it: Swiftel.dll loaded into this process,
// the component made from its class object and driven through `call`, its events caught by a
// sink, and a stand-in of the game box core opened as product 1000000 in this process, which
// records every command the component sends and answers the saved query.
#include <windows.h>

#include <dispex.h>
#include <shlobj.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "com_ptr.h"
#include "flash_command_line.h"
#include "game_path.h"
#include "http_test_server.h"
#include "ipc_peer_impl.h"
#include "package_check.h"
#include "test_paths.h"
#include "zkdata_ref.h"

namespace {

using qorvin::com_ptr;
using qorvin::testing::HttpResponse;
using qorvin::testing::HttpTestServer;
using qorvin::testing::ScratchDir;
using qorvin::ZkDataModule;
using qorvin::ZkDataRef;

const CLSID kSwiftelLogic = {0xadacbad6, 0x2198, 0x4417, {0x93, 0x74, 0x08, 0x23, 0x05, 0xd1, 0x5c, 0x1c}};
const IID kSwiftelEvents = {0x99e6da82, 0x9499, 0x4847, {0xab, 0xd2, 0x3c, 0xe5, 0xa8, 0xba, 0x23, 0xbb}};

// Waits for `condition`, handling this thread's messages meanwhile (the component's window
// lives on it).
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 15000) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
  return true;
}

// The component's event sink: records "event|param1|param2" with texts and numbers spelled out.
class EventSink final : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, kSwiftelEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    std::wstring line;
    for (UINT i = params->cArgs; i-- > 0;) {  // arguments arrive last first
      VARIANT text;
      VariantInit(&text);
      if (V_VT(&params->rgvarg[i]) != VT_EMPTY &&
          SUCCEEDED(VariantChangeType(&text, &params->rgvarg[i], 0, VT_BSTR)))
        line += V_BSTR(&text);
      VariantClear(&text);
      if (i > 0) line += L"|";
    }
    events.push_back(line);
    return S_OK;
  }
  bool Saw(const std::wstring& line) const {
    for (const auto& e : events) if (e == line) return true;
    return false;
  }
  std::vector<std::wstring> events;
};

// The game box core's stand-in: product 1000000, partner 1000002. Records each command as
// "<CmdID> key=value ..." and answers 10007 as the box does, when told to.
class TestBox final : public qorvin::CIPCPeerImpl<TestBox> {
 public:
  explicit TestBox(const ZkDataModule* zkdata) : zkdata_(zkdata) {
    SetPeerDataModule(zkdata);
    auto& map = PeerCommandMap();
    map.clear();
    for (const int32_t id : {10001, 10004, 10008, 10022}) map[id] = &TestBox::OnRecord;
    map[10007] = &TestBox::OnIsSaved;
  }
  ~TestBox() { ClosePeer(); }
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

  ZkDataRef Reply(const char* op, int32_t saved, const std::string& token = std::string()) const {
    ZkDataRef reply = ZkDataRef::Create(*zkdata_);
    reply.Item("_Op").SetText(std::string_view(op));
    reply.Item("bSaved").SetInt(saved);
    if (!token.empty()) reply.Item("QueryToken").SetText(std::string_view(token));
    return reply;
  }
  bool Logged(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& line : log_) if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const auto& line : log_) if (line.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    log_.clear();
  }
  // -1: no answer; else the "bSaved" of the answer, sent after answerDelayMs.
  volatile LONG answer = 1;
  volatile LONG answerDelayMs = 0;
  volatile LONG echoToken = 1;

 private:
  void Record(const ZkDataRef& command) {
    std::string line = std::to_string(command.Item("CmdID").GetInt());
    std::string key;
    for (ULONG i = 0; i < command.Size(); ++i) {
      ZkDataRef value = command.ItemAt(i, &key);
      if (key == "CmdID") continue;
      line += " " + key + "=" + (value.Type() == 1 ? value.GetBytes() : std::to_string(value.GetInt()));
    }
    std::lock_guard<std::mutex> hold(lock_);
    log_.push_back(line);
  }
  int OnRecord(const ZkDataRef& command) {
    Record(command);
    return 0;
  }
  // Answers as the box does, sending the query's token back with the answer (or, with
  // echoToken clear, as a box that knows no tokens: without one).
  int OnIsSaved(const ZkDataRef& command) {
    Record(command);
    const std::string token =
        echoToken && command.HasKey("QueryToken") ? command.Item("QueryToken").GetBytes() : std::string();
    if (answerDelayMs > 0) Sleep(static_cast<DWORD>(answerDelayMs));
    if (answer >= 0) (void)SendCommand(10003, Reply("RetFlashSaved", answer, token), 1000002);
    return 0;
  }

  const ZkDataModule* zkdata_;
  std::mutex lock_;
  std::vector<std::string> log_;
};

VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}
VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_ERROR;
  V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
  return v;
}

HttpTestServer& Server() {
  static HttpTestServer server;
  return server;
}

// The store and the servers of this run: the deployment settings point at the local server, the
// download library is the stand-in beside the tests, and the window program's settings file
// (beside it, in the program folder) names a store of this run.
class FlashEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<ScratchDir>(L"flash");
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(Server().port());
    const std::wstring ini = folder_->path() + L"Deploy.ini";
    for (const wchar_t* key : {L"StaticServer", L"StatServer", L"DownloadServer", L"PictureServer"})
      WritePrivateProfileStringW(L"Servers", key, host.c_str(), ini.c_str());
    // The companion program's installer that the install trusts: our stand-in.
    WritePrivateProfileStringW(L"Download", L"CompanionInstallerSha256",
                               qorvin::fetchor::FileSha256(qorvin::testing::ModuleDir() + L"ZKUU.exe").c_str(), ini.c_str());
    SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", ini.c_str());
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                    nullptr);
    const std::wstring dll = qorvin::testing::ModuleDir() + L"download_interface.dll";
    RegSetValueExW(key, L"file_path", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    WritePrivateProfileStringW(L"Setting", L"StorePath", (folder_->path() + L"store").c_str(), ConfigFile().c_str());
  }
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", L"file_path");
    DeleteFileW(ConfigFile().c_str());
    folder_.reset();
  }
  static std::wstring ConfigFile() { return qorvin::testing::ModuleDir() + L"MD.cfg"; }
  static std::wstring Store() { return folder_->path() + L"store\\FlashGame"; }

 private:
  static inline std::unique_ptr<ScratchDir> folder_;
};
const auto* const kFlashEnvironment = ::testing::AddGlobalTestEnvironment(new FlashEnvironment);

// A game id of this run: the game manager folder and the register outlive the process.
std::wstring NewGameId() {
  static LONG serial = 0;
  return std::to_wstring(GetTickCount() % 100000000) + std::to_wstring(InterlockedIncrement(&serial));
}

std::wstring FlashInfoValue(const std::wstring& key) {
  wchar_t appData[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
  const std::wstring ini = std::wstring(appData) + L"\\Qorvinia\\GameManager\\Config\\FlashInfo.ini";
  wchar_t text[512] = {};
  GetPrivateProfileStringW(L"FlashGameInfo", key.c_str(), L"", text, 512, ini.c_str());
  return text;
}

HttpResponse Body(const std::string& body) {
  HttpResponse response;
  response.body = body;
  return response;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class SwiftelLogicTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    dll_ = LoadLibraryW(L"Swiftel.dll");
    ASSERT_NE(dll_, nullptr);
    zkdata_ = new ZkDataModule;
    ASSERT_EQ(zkdata_->Load((qorvin::testing::ModuleDir() + L"zkdata.dll").c_str()), S_OK);
  }
  static void TearDownTestSuite() {
    delete zkdata_;
    CoUninitialize();
  }

  void SetUp() override {
    box_ = std::make_unique<TestBox>(zkdata_);
    ASSERT_EQ(box_->OpenPeer(1000000, {1000002}, box_.get()), S_OK);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllGetClassObject")));
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(get(kSwiftelLogic, IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, logic_.put_void()), S_OK);
    com_ptr<IConnectionPointContainer> container;
    ASSERT_EQ(logic_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(kSwiftelEvents, point_.put()), S_OK);
    ASSERT_EQ(point_->Advise(&sink_, &cookie_), S_OK);
  }
  void TearDown() override {
    if (point_) point_->Unadvise(cookie_);
    point_.reset();
    logic_.reset();
    box_.reset();
  }

  // call(method, p1, p2) -> result (VT_EMPTY when none); `call` itself must answer S_OK.
  VARIANT Call(const wchar_t* method, VARIANT p1 = Missing(), VARIANT p2 = Missing()) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"call");
    EXPECT_EQ(logic_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    VARIANT args[3];
    args[0] = p2;
    args[1] = p1;
    args[2] = Text(method);
    DISPPARAMS params = {args, nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(logic_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK)
        << method;
    for (auto& a : args) VariantClear(&a);
    return result;
  }
  std::wstring CallText(const wchar_t* method, VARIANT p1 = Missing(), VARIANT p2 = Missing()) {
    VARIANT r = Call(method, p1, p2);
    std::wstring text = V_VT(&r) == VT_BSTR ? std::wstring(V_BSTR(&r), SysStringLen(V_BSTR(&r))) : L"<not text>";
    VariantClear(&r);
    return text;
  }

  // Saves (10001) until the box has seen one: commands sent before the peers are linked are lost.
  void WaitForLink() {
    ASSERT_TRUE(WaitUntil([&] {
      VARIANT r = Call(L"SAVETOLUMORA", Text(L"7 http://h/x.swf Link"));
      VariantClear(&r);
      Sleep(100);
      return box_->Logged("10001 GameID=7");
    }, 30000));
    box_->Clear();
  }

  static inline HMODULE dll_ = nullptr;
  static inline ZkDataModule* zkdata_ = nullptr;
  std::unique_ptr<TestBox> box_;
  com_ptr<IDispatch> logic_;
  com_ptr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  EventSink sink_;
  EventSink page_;  // the page's callback, which the component may hold until it goes
};

TEST(FlashCommandLineTest, ReadsTheWindowOptionsCaseInsensitively) {
  qorvin::flash::FlashCommandLine line;
  line.Read(qorvin::flash::SplitCommandLine(
      L"QorvinPlay.exe -GameID 123 -starttype mgr -gameurl \"http://h/a b.swf\" -GAMENAME \"Sky Fox\" -width 630 "
      L"-height 470 -autoaddgame tomygame -unknown x"));
  EXPECT_EQ(line.gameId, L"123");
  EXPECT_EQ(line.startType, L"mgr");
  EXPECT_EQ(line.gameUrl, L"http://h/a b.swf");
  EXPECT_EQ(line.gameName, L"Sky Fox");
  EXPECT_EQ(line.width, 630);
  EXPECT_EQ(line.height, 470);
  EXPECT_TRUE(line.hasAutoAddGame);
  EXPECT_EQ(line.autoAddGame, L"tomygame");

  qorvin::flash::FlashCommandLine defaults;
  defaults.Read(qorvin::flash::SplitCommandLine(L"QorvinPlay.exe -gameid"));  // an option without its value
  EXPECT_EQ(defaults.gameId, L"");
  EXPECT_EQ(defaults.width, 800);
  EXPECT_EQ(defaults.height, 600);

  std::wstring value;
  const auto args = qorvin::flash::SplitCommandLine(L"p.exe -gameid 123 -Width 5");
  EXPECT_TRUE(qorvin::flash::FindArgument(args, L"gameid", &value));
  EXPECT_EQ(value, L"123");
  EXPECT_FALSE(qorvin::flash::FindArgument(args, L"width", &value));  // exact case only
  EXPECT_FALSE(qorvin::flash::FindArgument(args, L"height", &value));
}

TEST(FlashCommandLineTest, GameIdsAndNamesThatCouldNameAPathAreRefused) {
  struct Case {
    const wchar_t* text;
    bool id, name;
  } const cases[] = {
      {L"123", true, true},
      {L"Sky Fox", false, true},
      {L"", false, false},
      {L"..\\..\\evil", false, false},
      {L"../x", false, false},
      {L"a\\b", false, false},
      {L"C:evil", false, false},
      {L"name:stream", false, false},
      {L"..", false, false},
      {L" . ", false, false},
      {L"12a", false, true},
      {L"-1", false, true},
      {L"123456789012345678901", false, true},  // 21 digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qorvin::flash::IsSafeGameId(c.text), c.id) << c.text;
    EXPECT_EQ(qorvin::flash::IsSafeFileStem(c.text), c.name) << c.text;
  }
  EXPECT_FALSE(qorvin::flash::IsSafeFileStem(std::wstring(101, L'a')));
}

TEST_F(SwiftelLogicTest, InitTellsTheBoxAndUninitSaysGoodbye) {
  WaitForLink();
  VARIANT none = Call(L"INIT");
  EXPECT_EQ(V_VT(&none), VT_EMPTY);
  EXPECT_TRUE(sink_.Saw(L"BringToFront||"));
  ASSERT_TRUE(WaitUntil([&] { return box_->Logged("10022"); }));
  const std::string pid = std::to_string(GetCurrentProcessId());
  EXPECT_TRUE(box_->Logged("10022 nGameID= nHallID=1000002 nProcessID=" + pid));
  Call(L"SETFLASHGAMEID", Text(L"321"));
  Call(L"UNINIT");
  ASSERT_TRUE(WaitUntil([&] { return box_->Logged("10004"); }));
  EXPECT_TRUE(box_->Logged("10004 GameID=321 HallID=1000002 ProcessID=" + pid));
}

TEST_F(SwiftelLogicTest, SavingSendsTheGameToTheBoxLibrary) {
  WaitForLink();
  VARIANT saved = Call(L"SAVETOLUMORA", Text(L"4711 \"http://h/games/sky.swf\" \"Sky Fox\""));
  EXPECT_EQ(V_VT(&saved), VT_BOOL);
  EXPECT_EQ(V_BOOL(&saved), VARIANT_TRUE);
  ASSERT_TRUE(WaitUntil([&] { return box_->Logged("10001 GameID=4711"); }));
  EXPECT_TRUE(box_->Logged("10001 GameID=4711 HallID=1000002 name=Sky Fox"));

  // A game id that is no number names no game of the box, and could name a path.
  VARIANT refused = Call(L"SAVETOLUMORA", Text(L"..\\..\\x http://h/x.swf x"));
  EXPECT_EQ(V_BOOL(&refused), VARIANT_FALSE);
  Sleep(300);
  EXPECT_EQ(box_->Count("10001"), 1u);
}

// The saved query needs the companion program installed and its window present.
class SavedQueryTest : public SwiftelLogicTest {
 protected:
  void SetUp() override {
    SwiftelLogicTest::SetUp();
    ASSERT_TRUE(qorvin::testing::WriteFileBytes(folder_ / L"ZKUU.exe", "MZ"));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks\\ZKUU", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring dir = folder_.path();
    RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                   static_cast<DWORD>((dir.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    companionWindow_ = CreateWindowExW(0, L"STATIC", L"{82FBBC08-DE8B-4458-A23F-C56D36B770D7}", 0, 0, 0, 0, 0,
                                       HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(companionWindow_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(companionWindow_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks");
    SwiftelLogicTest::TearDown();
  }
  LONG IsSaved() {
    VARIANT r = Call(L"GETISSAVED");
    EXPECT_EQ(V_VT(&r), VT_I4);
    return V_I4(&r);
  }
  qorvin::testing::ScratchDir folder_{L"zkuu"};
  HWND companionWindow_ = nullptr;
};

TEST_F(SavedQueryTest, TheBoxAnswersAndOnlyAnAskedQueryTakesAnAnswer) {
  WaitForLink();
  Call(L"SETFLASHGAMEID", Text(L"4711"));
  // The box's answer travels on a link of its own: ask until it gets through.
  ASSERT_TRUE(WaitUntil([&] { return IsSaved() == 1; }, 30000));
  EXPECT_TRUE(box_->Logged("10007 GameID=4711 HallID=1000002"));

  box_->answer = 0;
  EXPECT_EQ(IsSaved(), 0);

  // A box that answers without the token is believed while the query waits.
  box_->echoToken = 0;
  box_->answer = 1;
  EXPECT_TRUE(WaitUntil([&] { return IsSaved() == 1; }, 30000));
  box_->echoToken = 1;

  // An answer nobody asked for is dropped: the next query, which the box leaves unanswered,
  // waits out its time and finds the game not saved.
  box_->answer = -1;
  ASSERT_TRUE(box_->SendCommand(10003, box_->Reply("RetFlashSaved", 1), 1000002));
  Sleep(1000);  // it arrives while nothing waits
  // A query whose command did not get through returns at once and proves nothing; ask until
  // one reaches the box, then that one must have waited out its time.
  bool asked = false;
  for (int attempt = 0; attempt < 20 && !asked; ++attempt) {
    box_->Clear();
    const DWORD start = GetTickCount();
    EXPECT_EQ(IsSaved(), 0);
    const DWORD waited = GetTickCount() - start;
    asked = box_->Logged("10007");
    if (asked) EXPECT_GE(waited, 900u);
    else Sleep(100);
  }
  EXPECT_TRUE(asked);

  // Without the companion program the box is not asked at all.
  box_->Clear();
  box_->answer = 1;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks");
  EXPECT_EQ(IsSaved(), 0);
  // Commands reach the box in the order sent: once a later save has arrived, a query sent
  // before it would have too.
  VARIANT later = Call(L"SAVETOLUMORA", Text(L"8 http://h/y.swf Later"));
  VariantClear(&later);
  ASSERT_TRUE(WaitUntil([&] { return box_->Logged("10001 GameID=8"); }));
  EXPECT_FALSE(box_->Logged("10007"));
}

TEST_F(SavedQueryTest, AnswersForgedByAnotherProcessNeverEndTheQuery) {
  WaitForLink();
  Call(L"SETFLASHGAMEID", Text(L"4711"));
  // Another process floods the window with "saved" answers that carry a token other than the
  // query's; its "BringWndToTop" shows that its commands arrive.
  qorvin::testing::ChildProcess forger;
  ASSERT_TRUE(forger.Start(L"\"" + qorvin::testing::ModuleDir() + L"FlashReplyForger.exe\" 60000"));
  ASSERT_TRUE(WaitUntil([&] { return sink_.Saw(L"BringToFront||"); }, 30000));

  // The box answers "not saved", late enough that forged answers arrive first: the box's
  // answer counts. Queries whose command did not reach the box prove nothing and are retried.
  box_->answer = 0;
  box_->answerDelayMs = 300;
  int answered = 0;
  for (int attempt = 0; attempt < 20 && answered < 3; ++attempt) {
    box_->Clear();
    EXPECT_EQ(IsSaved(), 0);
    if (box_->Logged("10007")) ++answered;
  }
  EXPECT_EQ(answered, 3);

  // The box does not answer: the query waits out its time and finds the game not saved.
  box_->answer = -1;
  bool asked = false;
  for (int attempt = 0; attempt < 20 && !asked; ++attempt) {
    box_->Clear();
    const DWORD start = GetTickCount();
    EXPECT_EQ(IsSaved(), 0);
    const DWORD waited = GetTickCount() - start;
    asked = box_->Logged("10007");
    if (asked) {
      EXPECT_GE(waited, 900u);
    }
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(forger.Running()) << "the forger ended early: " << forger.ExitCode();
  forger.Kill();
}

TEST_F(SwiftelLogicTest, BringWndToTopFromTheBoxBringsTheWindowToFront) {
  WaitForLink();
  sink_.events.clear();
  ASSERT_TRUE(WaitUntil([&] {
    (void)box_->SendCommand(10003, box_->Reply("BringWndToTop", 0), 1000002);
    return WaitUntil([&] { return sink_.Saw(L"BringToFront||"); }, 500);
  }, 30000));
}

TEST_F(SwiftelLogicTest, AHandedOverCommandLineRefreshesOrBringsToFront) {
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, L"{AEE38D2B-0EB7-4644-AF71-E3EF7DE55B52}");
  ASSERT_NE(window, nullptr);
  Call(L"SETFLASHGAMEID", Text(L"100"));
  const auto handOver = [&](const std::wstring& text, DWORD bytes) {
    COPYDATASTRUCT data = {0, bytes, const_cast<wchar_t*>(text.c_str())};
    sink_.events.clear();
    SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  };
  const std::wstring same = L"QorvinPlay.exe -gameid 100 -starttype mgr";
  handOver(same, static_cast<DWORD>((same.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(sink_.events, (std::vector<std::wstring>{L"BringToFront||"}));
  EXPECT_EQ(CallText(L"GETSTARTTYPE"), L"mgr");

  const std::wstring other = L"QorvinPlay.exe -gameid 200";
  handOver(other, static_cast<DWORD>(other.size() * sizeof(wchar_t)));  // without its terminator
  EXPECT_EQ(sink_.events, (std::vector<std::wstring>{L"Refresh||"}));
  EXPECT_EQ(CallText(L"GETCURRENTFLASHGAMEID"), L"200");

  handOver(L"-gameid 300", 5);  // half a character: taken as the two whole ones, no game id
  EXPECT_EQ(CallText(L"GETCURRENTFLASHGAMEID"), L"200");
}

TEST_F(SwiftelLogicTest, SmallMethodsAnswerAsTheirTableSays) {
  VARIANT version = Call(L"GETVERSIONINT");
  EXPECT_EQ(V_VT(&version), VT_I4);
  EXPECT_EQ(V_I4(&version), 100001);
  EXPECT_EQ(CallText(L"GETVERSIONSTRING"), L"1.0.0.1");
  VARIANT missing = Call(L"GETCMDLINEPARAM", Text(L"nosuchoption"));
  EXPECT_EQ(V_VT(&missing), VT_EMPTY);
  VARIANT setId = Call(L"SETFLASHGAMEID", Text(L"55"));
  EXPECT_EQ(V_BOOL(&setId), VARIANT_TRUE);
  VARIANT badId = Call(L"SETFLASHGAMEID", Missing());
  EXPECT_EQ(V_BOOL(&badId), VARIANT_FALSE);
  EXPECT_EQ(CallText(L"GETCURRENTFLASHGAMEID"), L"55");
  VARIANT box = Call(L"CHECKMAINGAME");
  EXPECT_EQ(V_VT(&box), VT_BOOL);
  EXPECT_EQ(V_BOOL(&box), VARIANT_FALSE);
  VARIANT stored = Call(L"ISFLASHGAMESTORED", Text(L"..\\x"));
  EXPECT_EQ(V_BOOL(&stored), VARIANT_FALSE);
  EXPECT_EQ(CallText(L"GETLOCALGAMEFILEPATH", Text(L"987654")), L"");

  sink_.events.clear();
  Call(L"SHOWWEBPAGE");
  Call(L"SETFLASHGAMETITLE", Text(L"Sky Fox"));
  Call(L"NOSUCHMETHOD");
  EXPECT_EQ(sink_.events, (std::vector<std::wstring>{L"ShowWebPage||", L"SetFlashGameTitle|Sky Fox|", L"ErroMethod||"}));
}

// A game's shortcut never replaces a file of its name that the hall did not make: the user's own
// "<name>.lnk" stays as it was and the game's shortcut is "<name> (2).lnk"; stored again, the
// hall's own shortcut is written over. A name that is a device's makes no shortcut.
TEST_F(SwiftelLogicTest, AShortcutNeverReplacesAFileTheHallDidNotMake) {
  Call(L"INIT");
  wchar_t appData[MAX_PATH], desktop[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop), S_OK);
  const std::wstring users = std::wstring(desktop) + L"\\Moon Run.lnk";
  const std::wstring ours = std::wstring(desktop) + L"\\Moon Run (2).lnk";
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(users, "the user's own shortcut"));
  DeleteFileW(ours.c_str());
  const std::wstring moon = L"4714 http://127.0.0.1:" + std::to_wstring(Server().port()) + L"/games/moon.swf \"Moon Run\"";
  for (int i = 0; i < 2; ++i) {
    sink_.events.clear();
    VARIANT stored = Call(L"STOREFLASHGAME", Text(moon.c_str()));
    EXPECT_EQ(V_BOOL(&stored), VARIANT_TRUE);
    EXPECT_TRUE(sink_.Saw(L"ShellLinkCreated|4714|" + ours));
  }
  std::string kept;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(users, &kept));
  EXPECT_EQ(kept, "the user's own shortcut");
  EXPECT_EQ(GetFileAttributesW((std::wstring(desktop) + L"\\Moon Run (3).lnk").c_str()), INVALID_FILE_ATTRIBUTES);

  for (const wchar_t* device : {L"CON .x", L"CONIN$", L"COM\u00B9"}) {
    sink_.events.clear();
    const std::wstring line = std::wstring(L"4715 http://h/x.swf \"") + device + L"\"";
    VARIANT refused = Call(L"STOREFLASHGAME", Text(line.c_str()));
    EXPECT_EQ(V_BOOL(&refused), VARIANT_FALSE);
    EXPECT_TRUE(sink_.Saw(L"ShellLinkUncreated||"));
  }

  DeleteFileW(users.c_str());
  DeleteFileW(ours.c_str());
  const std::wstring ini = std::wstring(appData) + L"\\Qorvinia\\GameManager\\Config\\FlashInfo.ini";
  WritePrivateProfileStringW(L"FlashGameInfo", L"GameShellLink4714", nullptr, ini.c_str());
  WritePrivateProfileStringW(L"FlashGameInfo", L"GameName4714", nullptr, ini.c_str());
  Call(L"UNINIT");
}

TEST_F(SwiftelLogicTest, StoringMakesTheDesktopShortcutAndRecordsTheGame) {
  Call(L"INIT");
  wchar_t appData[MAX_PATH], desktop[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop), S_OK);
  const std::wstring ini = std::wstring(appData) + L"\\Qorvinia\\GameManager\\Config\\FlashInfo.ini";
  const std::wstring link = std::wstring(desktop) + L"\\Star Run.lnk";
  const auto value = [&](const wchar_t* section, const std::wstring& key) {
    wchar_t text[512] = {};
    GetPrivateProfileStringW(section, key.c_str(), L"", text, 512, ini.c_str());
    return std::wstring(text);
  };
  const LONG before = _wtol(value(L"FavouriteGames", L"RecentFlashGameNum").c_str());
  DeleteFileW(link.c_str());

  sink_.events.clear();
  // Not in the cache and not on the server: its download starts and fails; the shortcut is made.
  const std::wstring star = L"4712 http://127.0.0.1:" + std::to_wstring(Server().port()) + L"/games/star.swf \"Star Run\"";
  VARIANT stored = Call(L"STOREFLASHGAME", Text(star.c_str()));
  EXPECT_EQ(V_VT(&stored), VT_BOOL);
  EXPECT_EQ(V_BOOL(&stored), VARIANT_TRUE);
  EXPECT_TRUE(sink_.Saw(L"ShellLinkCreated|4712|" + link));
  EXPECT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(value(L"FlashGameInfo", L"GameShellLink4712"), link);
  EXPECT_EQ(value(L"FlashGameInfo", L"GameName4712"), L"Star Run");
  const std::wstring count = std::to_wstring(before + 1);
  EXPECT_EQ(value(L"FavouriteGames", L"RecentFlashGameNum"), count);
  EXPECT_EQ(value(L"FavouriteGames", L"RecentFlashGameID" + count), L"4712");

  // The shortcut counts for the saved answer; without the flash file the game is not stored.
  Call(L"SETFLASHGAMEID", Text(L"4712"));
  VARIANT saved = Call(L"GETISSAVED");
  EXPECT_EQ(V_I4(&saved), 1);
  VARIANT withLink = Call(L"ISFLASHGAMESTORED", Text(L"4712"), Text(L"1"));
  EXPECT_EQ(V_BOOL(&withLink), VARIANT_FALSE);

  // A name that could leave the desktop folder makes no shortcut.
  sink_.events.clear();
  VARIANT refused = Call(L"STOREFLASHGAME", Text(L"4713 http://h/x.swf ..\\..\\evil"));
  EXPECT_EQ(V_BOOL(&refused), VARIANT_FALSE);
  EXPECT_TRUE(sink_.Saw(L"ShellLinkUncreated||"));
  EXPECT_EQ(value(L"FlashGameInfo", L"GameShellLink4713"), L"");

  DeleteFileW(link.c_str());
  WritePrivateProfileStringW(L"FlashGameInfo", L"GameShellLink4712", nullptr, ini.c_str());
  WritePrivateProfileStringW(L"FlashGameInfo", L"GameName4712", nullptr, ini.c_str());
  Call(L"UNINIT");
}

// A top-level window whose first child is painted in one colour, under the mouse cursor.
class SnapshotTest : public SwiftelLogicTest {
 protected:
  void SetUp() override {
    SwiftelLogicTest::SetUp();
    // SS_NOTIFY: a plain static control is transparent to hit tests, so the cursor would find
    // whatever lies below it.
    top_ = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"flash window", WS_POPUP | WS_VISIBLE | SS_NOTIFY, 100, 100, 240, 160,
                           nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top_, nullptr);
    brush_ = CreateSolidBrush(RGB(200, 40, 10));
    view_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, 0, 120, 80, top_, nullptr, nullptr, nullptr);
    ASSERT_NE(view_, nullptr);
    SetCursorPos(150, 150);
    WaitUntil([] { return false; }, 300);  // let the windows show
    HDC dc = GetDC(view_);
    RECT all = {0, 0, 120, 80};
    FillRect(dc, &all, brush_);
    ReleaseDC(view_, dc);
  }
  void TearDown() override {
    DestroyWindow(top_);
    DeleteObject(brush_);
    for (const auto& f : files_) DeleteFileW(f.c_str());
    SwiftelLogicTest::TearDown();
  }
  std::wstring Snap(const wchar_t* prefix) {
    VARIANT r = Call(L"SNAPSHOT", Text(prefix));
    if (V_VT(&r) != VT_DISPATCH) return L"";
    com_ptr<IDispatchEx> object;
    V_DISPATCH(&r)->QueryInterface(__uuidof(IDispatchEx), object.put_void());
    VariantClear(&r);
    if (!object) return L"";
    BSTR name = SysAllocString(L"picFile");
    DISPID id = 0;
    std::wstring file;
    if (SUCCEEDED(object->GetDispID(name, fdexNameCaseSensitive, &id))) {
      DISPPARAMS none = {nullptr, nullptr, 0, 0};
      VARIANT value;
      VariantInit(&value);
      if (SUCCEEDED(object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)) &&
          V_VT(&value) == VT_BSTR)
        file = V_BSTR(&value);
      VariantClear(&value);
    }
    SysFreeString(name);
    if (!file.empty()) files_.push_back(file);
    return file;
  }
  HWND top_ = nullptr, view_ = nullptr;
  HBRUSH brush_ = nullptr;
  std::vector<std::wstring> files_;
};

TEST_F(SnapshotTest, WritesAReadableBitmapOfTheViewUnderTheCursorWithCountedNames) {
  const std::wstring first = Snap(L"snaptest");
  ASSERT_FALSE(first.empty());
  const std::wstring second = Snap(L"snaptest");
  ASSERT_FALSE(second.empty());
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::wstring day = std::to_wstring(now.wYear) + std::to_wstring(now.wMonth) + std::to_wstring(now.wDay);
  EXPECT_NE(first.find(L"\\snaptest_" + day + L"_1.bmp"), std::wstring::npos) << first;
  EXPECT_NE(second.find(L"\\snaptest_" + day + L"_2.bmp"), std::wstring::npos) << second;

  std::string bytes;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(first, &bytes));
  ASSERT_GE(bytes.size(), 54u);
  BITMAPFILEHEADER header;
  BITMAPINFOHEADER info;
  memcpy(&header, bytes.data(), sizeof header);
  memcpy(&info, bytes.data() + 14, sizeof info);
  EXPECT_EQ(header.bfType, 0x4d42);
  EXPECT_EQ(header.bfOffBits, 54u);
  EXPECT_EQ(info.biWidth, 120);
  EXPECT_EQ(info.biHeight, 80);
  EXPECT_EQ(info.biBitCount, 24);
  EXPECT_EQ(info.biSizeImage, 120u * 80u * 4u);
  EXPECT_EQ(bytes.size(), 54u + 120u * 80u * 4u);

  // The platform reads it back, with the view's colour in it.
  HBITMAP loaded = static_cast<HBITMAP>(LoadImageW(nullptr, first.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  ASSERT_NE(loaded, nullptr);
  BITMAP shape;
  GetObjectW(loaded, sizeof shape, &shape);
  EXPECT_EQ(shape.bmWidth, 120);
  EXPECT_EQ(shape.bmHeight, 80);
  DeleteObject(loaded);
  const size_t centre = 54 + 40 * ((120 * 3 + 3) & ~3) + 60 * 3;  // row 40 from the bottom, column 60 (B, G, R)
  EXPECT_EQ(static_cast<unsigned char>(bytes[centre + 2]), 200);
  EXPECT_EQ(static_cast<unsigned char>(bytes[centre + 1]), 40);
  EXPECT_EQ(static_cast<unsigned char>(bytes[centre + 0]), 10);

  // A prefix that could name a path writes nothing.
  EXPECT_EQ(Snap(L"..\\..\\escape"), L"");
}


// The page's callback: a second sink, invoked through its default member.
VARIANT Dispatch(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = object;
  object->AddRef();
  return v;
}

TEST_F(SwiftelLogicTest, TheInformationScriptAndTheFlashFileAreFetchedStoredAndAnnounced) {
  const std::wstring id = NewGameId();
  // The server writes the game's name in GBK ("天空" here), whatever this machine's code page.
  const std::string script = "var gameArr = [{\"gameid\":\"" + Narrow(id) + "\",\"name\":\"\xCC\xEC\xBF\xD5 Fox\"}];";
  Server().Route("/flashgame/js/" + Narrow(qorvin::MakeGamePath(id)) + ".js", Body(script));
  Call(L"SETFLASHGAMEID", Text(id.c_str()));
  Call(L"INIT");
  ASSERT_TRUE(WaitUntil([&] {
    return sink_.Saw(L"getflashinfo||var gameArr = [{\"gameid\":\"" + id + L"\",\"name\":\"\x5929\x7a7a Fox\"}];");
  })) << "the name is read as GBK";

  // The flash file: progress and completion reach the page's callback, the file lands in the
  // store under its own name and the register records it for the game.
  EventSink& page = page_;
  Call(L"SETCALLBACK", Dispatch(&page));
  HttpResponse flash = Body(std::string(60000, 'F'));
  flash.chunkBytes = 6000;
  flash.chunkDelayMs = 100;
  const std::string flashPath = "/games/" + Narrow(id) + "/sky.swf";
  Server().Route(flashPath, flash);
  Call(L"DOWNLOADFLASH", Text((L"http://127.0.0.1:" + std::to_wstring(Server().port()) + std::wstring(flashPath.begin(), flashPath.end())).c_str()));
  const std::wstring stored = FlashEnvironment::Store() + L"\\sky.swf";
  ASSERT_TRUE(WaitUntil([&] { return page.Saw(L"DownloadFlashComplete|" + stored + L"|"); }, 30000));
  bool progressed = false;
  for (const auto& e : page.events) progressed |= e.rfind(L"DownloadFlashStatus|", 0) == 0;
  EXPECT_TRUE(progressed);
  std::string bytes;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(stored, &bytes));
  EXPECT_EQ(bytes, flash.body);
  EXPECT_EQ(FlashInfoValue(L"GameLocalURL" + id), stored);

  // Saving now records the local script too, so the next window plays the stored copy.
  Call(L"SAVETOLUMORA", Text((id + L" http://h/sky.swf Sky").c_str()));
  EXPECT_NE(FlashInfoValue(L"GameLocalJS" + id), L"");

  // A flash file cut short, and one that is not there, are neither stored nor recorded.
  const std::wstring other = NewGameId();
  Call(L"SETFLASHGAMEID", Text(other.c_str()));
  HttpResponse cut = Body(std::string(40000, 'C'));
  cut.dropAfter = 10000;
  cut.honorRange = false;  // every attempt breaks off at the same place
  Server().Route("/games/cut.swf", cut);
  for (const wchar_t* path : {L"/games/cut.swf", L"/games/missing.swf"}) {
    sink_.events.clear();
    Call(L"DOWNLOADFLASH", Text((L"http://127.0.0.1:" + std::to_wstring(Server().port()) + path).c_str()));
    ASSERT_TRUE(WaitUntil([&] { return sink_.Saw(L"InstallLumoraError|\x4e0b\x8f7d\x8fc7\x7a0b\x51fa\x73b0\x9519\x8bef\xff01|"); }, 30000)) << path;
    EXPECT_EQ(FlashInfoValue(L"GameLocalURL" + other), L"") << path;
  }
  EXPECT_EQ(GetFileAttributesW((FlashEnvironment::Store() + L"\\cut.swf").c_str()), INVALID_FILE_ATTRIBUTES);
  Call(L"UNINIT");
}

TEST_F(SwiftelLogicTest, AStoredGameIsPlayedFromItsLocalCopyWithoutAsking) {
  const std::wstring id = NewGameId();
  ScratchDir local(L"local");
  // A script in UTF-8 is read as UTF-8 ("天空").
  const std::string script = "var gameArr = [{\"gameid\":\"" + Narrow(id) + "\",\"name\":\"\xE5\xA4\xA9\xE7\xA9\xBA\"}];";
  const std::wstring wideScript = L"var gameArr = [{\"gameid\":\"" + id + L"\",\"name\":\"\x5929\x7a7a\"}];";
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(local / L"game.js", script));
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(local / L"game.swf", "FWS"));
  wchar_t appData[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
  const std::wstring ini = std::wstring(appData) + L"\\Qorvinia\\GameManager\\Config\\FlashInfo.ini";
  CreateDirectoryW((std::wstring(appData) + L"\\Qorvinia\\GameManager\\Config").c_str(), nullptr);
  WritePrivateProfileStringW(L"FlashGameInfo", (L"GameLocalURL" + id).c_str(), (local / L"game.swf").c_str(), ini.c_str());
  WritePrivateProfileStringW(L"FlashGameInfo", (L"GameLocalJS" + id).c_str(), (local / L"game.js").c_str(), ini.c_str());
  const std::string remote = "/flashgame/js/" + Narrow(qorvin::MakeGamePath(id)) + ".js";

  Call(L"SETFLASHGAMEID", Text(id.c_str()));
  Call(L"INIT");
  ASSERT_TRUE(WaitUntil([&] {
    return sink_.Saw(L"getflashinfo|" + (local / L"game.swf") + L"|" + wideScript);
  }));
  EXPECT_EQ(Server().RequestCount(remote), 0u);

  // A list of related games is a script of its own kind.
  const std::string related = "var recommendArr = [1,2];";
  Server().Route("/relate/" + Narrow(id) + ".js", Body(related));
  Call(L"DOWNLOADRELATE", Text((L"http://127.0.0.1:" + std::to_wstring(Server().port()) + L"/relate/" + id + L".js").c_str()));
  ASSERT_TRUE(WaitUntil([&] { return sink_.Saw(L"getrelate|" + std::wstring(related.begin(), related.end()) + L"|"); }));
  Call(L"UNINIT");
}


TEST_F(SwiftelLogicTest, AGameIsGradedOnceAndThenAnswersZero) {
  const std::wstring id = NewGameId();
  const std::wstring config = FlashEnvironment::ConfigFile();
  const auto grade = [&] {
    wchar_t text[32] = {};
    GetPrivateProfileStringW(L"FlashGrade", id.c_str(), L"-1", text, 32, config.c_str());
    return std::wstring(text);
  };
  const auto reports = [&] {
    size_t n = 0;
    for (const auto& r : Server().Requests())
      n += r.path == "/gen_pgv_stat.fcg" && r.query.find("u=204&") == 0 && r.query.find("&u3=" + Narrow(id) + "&u4=4") != std::string::npos;
    return n;
  };
  EXPECT_EQ(CallText(L"GRADE", Text(id.c_str()), Text(L"4")), L"1");
  ASSERT_TRUE(WaitUntil([&] { return grade() == L"4"; }));
  EXPECT_EQ(reports(), 1u);
  EXPECT_EQ(CallText(L"GRADE", Text(id.c_str()), Text(L"4")), L"0");
  Sleep(300);
  EXPECT_EQ(reports(), 1u);
  // A grade text cannot add parameters of its own; an id that is no number is no game.
  const std::wstring other = NewGameId();
  EXPECT_EQ(CallText(L"GRADE", Text(other.c_str()), Text(L"3&u=999")), L"1");
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& r : Server().Requests())
      if (r.query.find("&u3=" + Narrow(other) + "&u4=3%26u%3D999") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(CallText(L"GRADE", Text(L"..\\x"), Text(L"4")), L"0");
}

TEST_F(SwiftelLogicTest, TheCompanionProgramIsInstalledOnlyFromTheTrustedInstallerAndThenLaunched) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks\\ZKUU");
  const auto saw = [&](const std::wstring& line) { return sink_.Saw(line); };
  Call(L"LAUNCHLUMORA", Text(L"-starttype flash"));
  EXPECT_TRUE(saw(L"ConfirmInstallLumora||"));

  // An installer that is not the trusted one is never run.
  Server().Route("/zkuu/ZKUU.exe", Body("MZ not the installer"));
  Call(L"INSTALLLUMORA");
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& e : sink_.events) if (e.rfind(L"InstallLumoraError|", 0) == 0) return true;
    return false;
  }, 30000));
  EXPECT_FALSE(saw(L"InstallLumoraBegin||"));

  std::string installer;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(qorvin::testing::ModuleDir() + L"ZKUU.exe", &installer));
  Server().Route("/zkuu/ZKUU.exe", Body(installer));
  sink_.events.clear();
  Call(L"INSTALLLUMORA");
  ASSERT_TRUE(WaitUntil([&] { return saw(L"InstallLumoraComplete||"); }, 30000));
  EXPECT_TRUE(saw(L"DownloadLumoraStatus|100|"));
  EXPECT_TRUE(saw(L"InstallLumoraBegin||"));
  wchar_t folder[MAX_PATH] = {};
  DWORD size = sizeof folder;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks\\ZKUU", L"InstallDir", RRF_RT_REG_SZ, nullptr,
                         folder, &size),
            ERROR_SUCCESS);
  const std::wstring installed = std::wstring(folder) + L"\\ZKUU.exe";
  EXPECT_NE(GetFileAttributesW(installed.c_str()), INVALID_FILE_ATTRIBUTES);

  // Installed: LAUNCHLUMORA starts it, and its window is there to be found.
  sink_.events.clear();
  Call(L"LAUNCHLUMORA", Text(L"-starttype flash"));
  EXPECT_FALSE(saw(L"ConfirmInstallLumora||"));
  HWND companion = nullptr;
  EXPECT_TRUE(WaitUntil([&] {
    companion = FindWindowW(nullptr, L"{82FBBC08-DE8B-4458-A23F-C56D36B770D7}");
    return companion != nullptr;
  }));
  if (companion) PostMessageW(companion, WM_CLOSE, 0, 0);
  WaitUntil([&] { return FindWindowW(nullptr, L"{82FBBC08-DE8B-4458-A23F-C56D36B770D7}") == nullptr; }, 5000);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brambleworks\\ZKUU");
  DeleteFileW(installed.c_str());
  Call(L"UNINIT");
}


// The boss key: the box holds Alt+Z at first (this test's own window stands in for it).
TEST_F(SwiftelLogicTest, TheBossKeyIsTakenOverWhenTheBoxReleasesItAndAdoptedFromOthers) {
  WritePrivateProfileStringW(L"cfg", L"BossKey", L"z", FlashEnvironment::ConfigFile().c_str());
  HWND boxWindow = CreateWindowExW(0, L"STATIC", L"box", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(boxWindow, nullptr);
  ASSERT_TRUE(RegisterHotKey(boxWindow, 1, MOD_ALT, 'Z'));
  WaitForLink();
  const std::wstring id = NewGameId();
  Call(L"SETFLASHGAMEID", Text(id.c_str()));
  sink_.events.clear();
  Call(L"INIT");
  // Taken: the window says so, tries once more and then gives up.
  ASSERT_TRUE(WaitUntil([&] { return box_->Logged("10008 BossKeyResult=0 GameID=" + Narrow(id) + " HallID=1000002"); }));
  ASSERT_TRUE(WaitUntil([&] { return sink_.Saw(L"BossKeyFail||"); }));
  EXPECT_FALSE(sink_.Saw(L"BossKeyOk|90|"));

  // The box ends and frees the key: the window takes it and tells the others.
  UnregisterHotKey(boxWindow, 1);
  box_->Clear();
  ZkDataRef closed = ZkDataRef::Create(*zkdata_);
  closed.Item("HallID").SetInt(1000000);
  ASSERT_TRUE(box_->SendCommand(10004, closed, 1000002));
  ASSERT_TRUE(WaitUntil([&] { return sink_.Saw(L"BossKeyOk|90|"); }));
  ASSERT_TRUE(WaitUntil([&] { return box_->Logged("10008 BossKeyResult=90 GameID=" + Narrow(id)); }));
  EXPECT_FALSE(RegisterHotKey(boxWindow, 1, MOD_ALT, 'Z'));  // held now

  // A window that failed asks (result 0): the holder answers with its key.
  box_->Clear();
  ZkDataRef asking = ZkDataRef::Create(*zkdata_);
  asking.Item("BossKeyResult").SetInt(0);
  asking.Item("GameID").SetText(std::string_view("1"));
  asking.Item("HallID").SetInt(1000003);
  ASSERT_TRUE(box_->SendCommand(10008, asking, 1000002));
  ASSERT_TRUE(WaitUntil([&] { return box_->Logged("10008 BossKeyResult=90"); }));

  // Another window reports the key it holds: this one lets its own go and adopts that one.
  sink_.events.clear();
  ZkDataRef holder = ZkDataRef::Create(*zkdata_);
  holder.Item("BossKeyResult").SetInt(87);
  holder.Item("GameID").SetText(std::string_view("1"));
  holder.Item("HallID").SetInt(1000003);
  ASSERT_TRUE(box_->SendCommand(10008, holder, 1000002));
  ASSERT_TRUE(WaitUntil([&] { return sink_.Saw(L"BossKeyOk|87|"); }));
  EXPECT_TRUE(RegisterHotKey(boxWindow, 1, MOD_ALT, 'Z'));  // released
  UnregisterHotKey(boxWindow, 1);
  DestroyWindow(boxWindow);
  Call(L"UNINIT");
  WritePrivateProfileStringW(L"cfg", nullptr, nullptr, FlashEnvironment::ConfigFile().c_str());
}


TEST_F(SwiftelLogicTest, IconsOfRelatedGamesArriveThroughTheHallsOwnDownloader) {
  Call(L"INIT");
  wchar_t appData[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
  const std::wstring relate = std::wstring(appData) + L"\\Qorvinia\\GameManager\\relate\\";
  const std::wstring id = NewGameId();
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'p');
  Server().Route("/002/" + Narrow(qorvin::MakeGamePath(id).substr(0, 6)) + "01_" + Narrow(id) + ".png_48-48.png", Body(png));
  Call(L"DOWNLOADICON", Text(id.c_str()), Text(L""));
  ASSERT_TRUE(WaitUntil([&] { return sink_.Saw(L"iconcomplete|" + id + L"|" + relate + id + L".png"); }));
  std::string bytes;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(relate + id + L".png", &bytes));
  EXPECT_EQ(bytes, png);

  // A page that is no picture never becomes an icon; an id that is no number is not queued.
  const std::wstring other = NewGameId();
  Server().Route("/icons/page.png", Body("<html>not a picture</html>"));
  Call(L"DOWNLOADICON", Text(other.c_str()), Text((L"http://127.0.0.1:" + std::to_wstring(Server().port()) + L"/icons/page.png").c_str()));
  Call(L"DOWNLOADICON", Text(L"..\\..\\x"), Text(L""));
  ASSERT_TRUE(WaitUntil([&] { return Server().RequestCount("/icons/page.png") > 0; }));
  Sleep(500);
  for (const auto& e : sink_.events) EXPECT_EQ(e.find(L"iconcomplete|" + other), std::wstring::npos);
  EXPECT_EQ(GetFileAttributesW((relate + other + L".png").c_str()), INVALID_FILE_ATTRIBUTES);
  Call(L"UNINIT");
}


TEST_F(SwiftelLogicTest, LocalPageFilesAreFetchedWholeIntoThePageFolder) {
  const std::wstring folder = qorvin::testing::ModuleDir() + L"PageGameLoader\\";
  EXPECT_EQ(CallText(L"GETLOACLPAGEFILEPATH"), folder);
  const std::string page = "<html>loader</html>";
  Server().Route("/pages/loader.html", Body(page));
  HttpResponse cut = Body(std::string(5000, 'x'));
  cut.dropAfter = 100;
  Server().Route("/pages/cut.html", cut);
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(Server().port()) + L"/pages/";
  Call(L"UPDATELOACLPAGEFILES", Text((base + L"cut.html " + base + L"loader.html?v=2 " + base + L"..%5C..%5Cx.html").c_str()));
  const auto exists = [&](const wchar_t* name) {
    VARIANT r = Call(L"ISLOACLPAGEFILESEXIST", Text(name));
    return V_VT(&r) == VT_I4 && V_I4(&r) == 1;
  };
  ASSERT_TRUE(WaitUntil([&] { return exists(L"loader.html"); }));
  std::string bytes;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(folder + L"loader.html", &bytes));
  EXPECT_EQ(bytes, page);
  // The page cut short is not there, not even in part. The pages are fetched one after another
  // in the order given, so with loader.html in place the fetch of cut.html has ended.
  EXPECT_GT(Server().RequestCount("/pages/cut.html"), 0u);
  EXPECT_FALSE(exists(L"cut.html"));
  EXPECT_EQ(GetFileAttributesW((folder + L"cut.html.part").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(exists(L"..\\x.html"));
  qorvin::testing::RemoveTree(folder);
}

}  // namespace
