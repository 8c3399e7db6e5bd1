// PCGameLogic driven through `call` as a skin drives it, against a local content server that
// publishes information documents with enciphered part URLs, a multi-part stand-in installer
// and an emulator package: download with progress, install, start, uninstall and delete; the
// emulator fetched once for two games; pause and resume; documents the hall must refuse.
#include <windows.h>
#include <shlobj.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com_test_helpers.h"
#include "deploy_settings.h"
#include "zip_fixture.h"
#include "deskara_test_support.h"
#include "code_signature.h"
#include "document_signer.h"
#include "content_location.h"
#include "http_test_server.h"
#include "part_checksum.h"
#include "part_url_cipher.h"
#include "pc_game_logic.h"
#include "zkdata_library.h"

using namespace deskara_test;
using qorvin::unique_variant;
using qorvin::testing::HttpResponse;
using qorvin::testing::HttpTestServer;
using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;

namespace {

// Created on first use with new and never deleted, so the server already exists when the global
// environment's SetUp asks for its port, and it stays up for every test of the run and through the
// teardown of static objects at exit.
HttpTestServer& Server() {
  static HttpTestServer* server = new HttpTestServer;
  return *server;
}

// Points the deployment settings at the local server before anything reads them.
class SettingsEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test creates the component. It writes a Deploy.ini into a scratch folder
  // that sends both the download and the static traffic to the local server's port, then names
  // that file through an environment variable of this process.
  void SetUp() override {
    ini_ = std::make_unique<ScratchDir>(L"dini");
    const std::wstring path = ini_->path() + L"Deploy.ini";
    // PartUrlKey must be the same text as PcGameLogicTest::kKey. The tests encipher every fileUrl
    // with kKey, and the cipher's key is built from the game ID and this text, so any other text
    // makes the component decipher the URLs into something else.
    WriteText(path, "[Servers]\r\nDownloadServer=127.0.0.1:" + std::to_string(Server().port()) + "\r\nStaticServer=127.0.0.1:" + std::to_string(Server().port()) +
                        "\r\n[Keys]\r\nPartUrlKey=TestKeyText16chr\r\n");
    SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", path.c_str());
    // The download library: the stand-in beside the tests.
    HKEY key = nullptr;
    // The key is created under the current user with only set-value access. Its file_path value
    // points the component at the download library built beside the tests.
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                    nullptr);
    const std::wstring dll = ModuleDir() + L"download_interface.dll";
    // REG_SZ data is counted in bytes and includes the terminating null. For a path of 40
    // characters that is (40 + 1) * 2 = 82 bytes.
    RegSetValueExW(key, L"file_path", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  // Only the file_path value is removed; the key created in SetUp is left in place.
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", L"file_path");
  }

 private:
  // Kept as a member so the scratch folder that holds Deploy.ini belongs to the environment for
  // the whole run, not only for SetUp.
  std::unique_ptr<ScratchDir> ini_;
};
// Registration happens during static initialisation, before main runs the tests. Google Test takes
// ownership of the environment, and the pointer is kept only so that the call is made.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// The hex MD5 of a whole file. It names the part entries ("MD5-<hex>") and the emulator package's
// downloadMd5, so it must hash exactly the bytes the server sends.
std::string Md5(const std::wstring& path) { return qorvin::deskara::FileMd5Hex(path); }

// A game ID of this run: the record folder outlives the process, so IDs are never reused.
std::wstring NewGameId() {
  // Counts calls within the process, so IDs made in the same tick still differ in their last two
  // digits.
  static unsigned next = 0;
  // The result always has nine digits, from 100000000 to 179999999. For example, a tick count of
  // 1234567 gives 1234567 % 800000 = 434567, then 43456700 + 100000000 = 143456700, and the third
  // call of the run adds 2 to give 143456702.
  return std::to_wstring(100000000 + (GetTickCount() % 800000) * 100 + (next++ % 100));
}

// One event fired through the component's connection point: its name and copies of its two
// parameters, taken from the sink's recorded arguments.
struct Event {
  std::wstring name;
  unique_variant p1, p2;
};

class PcGameLogicTest : public ::testing::Test {
 protected:
  // Creates the component and subscribes the recording sink to its event interface, then sets the
  // store path. A failed ASSERT stops SetUp early and leaves point_ or logic_ null, which TearDown
  // checks before using them.
  void SetUp() override {
    ASSERT_EQ(S_OK, qorvin::CreateComponent<qorvin::CPCGameLogic>(nullptr, IID_IPCGameLogic,
                                                                  reinterpret_cast<void**>(&logic_)));
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(S_OK, logic_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IPCGameLogicEvents, &point_));
    container->Release();
    // Runs after the recording sink has appended the call to log_, so back() is the event just
    // fired. Invoke arguments arrive in reverse order: args[2] is the event name, args[1] the
    // first parameter and args[0] the second.
    sink_.onInvoke = [this] {
      const qorvin::testing::SinkCall& call = log_.back();
      Event event;
      event.name = qorvin::testing::BstrOf(call.args[2].get()[0]);
      (void)event.p1.copy_from(*call.args[1].get());
      (void)event.p2.copy_from(*call.args[0].get());
      events_.push_back(std::move(event));
    };
    ASSERT_EQ(S_OK, point_->Advise(&sink_, &cookie_));
    // Must come before any game is added. Every later path check ("Games\...", "Download\...",
    // "Emu\...") is under store_.
    Call(L"SETSTOREPATH", Text(store_.path()));
  }
  // Deletes, with their files, the games each test left in ids_, and removes their records from
  // the manager folder, which outlives the process. Tests that already removed a game themselves
  // take its ID out of ids_ first.
  void TearDown() override {
    for (const std::wstring& id : ids_) {
      VARIANT flag;
      VariantInit(&flag);
      V_VT(&flag) = VT_BOOL;
      V_BOOL(&flag) = VARIANT_TRUE;
      unique_variant result;
      logic_->call(qorvin::unique_bstr::from(L"DELETEGAME").get(), *Text(id).get(), flag, result.get());
      qorvin::testing::RemoveTree(std::wstring(ManagerFolder() + L"\\" + id));
    }
    // Gives the component time to deliver what the deletions set off before the events are cleared
    // and the sink is unadvised.
    PumpFor(200);
    // The recorded events hold ZkData values; they go before the component gives zkdata.dll back.
    events_.clear();
    log_.clear();
    // Null when SetUp failed before FindConnectionPoint succeeded.
    if (point_) {
      point_->Unadvise(cookie_);
      point_->Release();
    }
    if (logic_) logic_->Release();
  }

  // Wraps text as a VT_BSTR variant, the form every game ID and STARTGAME command line is passed
  // in.
  static unique_variant Text(const std::wstring& text) {
    unique_variant v;
    (void)v.set_bstr(text);
    return v;
  }

  // Calls a method of the component by its name. A return code other than `expected` (S_OK unless
  // a test says otherwise) fails the test with the method's name in the message. Omitted
  // parameters are empty variants.
  unique_variant Call(const wchar_t* method, const unique_variant& p1 = unique_variant(),
                      const unique_variant& p2 = unique_variant(), HRESULT expected = S_OK) {
    unique_variant result;
    qorvin::unique_bstr name = qorvin::unique_bstr::from(method, static_cast<UINT>(wcslen(method)));
    EXPECT_EQ(expected, logic_->call(name.get(), *p1.get(), *p2.get(), result.get())) << qorvin::testing::BstrOf(*Text(method).get());
    return result;
  }

  // True only for VT_I2 holding -1 (VARIANT_TRUE). An answer of another type, a VT_BOOL true for
  // instance, counts as no.
  static bool Yes(const unique_variant& v) { return v.vt() == VT_I2 && V_I2(v.get()) == -1; }

  // The per-user roaming application-data folder plus a fixed subfolder. Each game keeps its
  // record there in "<id>\config.ini", which TearDown removes and the state-machine test reads.
  std::wstring ManagerFolder() const {
    wchar_t appData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData);
    return std::wstring(appData) + L"\\Qorvinia\\GameManager";
  }

  // Adds a game with ONLUMORAADDGAME from a ZkData map, as the game box core hands it over.
  bool AddGame(const std::wstring& id, int hallId) {
    // Only "id" (text) and "hallid" (integer) are set; the method test below shows that an ID
    // containing letters is refused.
    qorvin::ZkDataRef map = qorvin::ZkDataLibrary::Instance().Create();
    (void)map.Item("id").SetText(id.c_str());
    (void)map.Item("hallid").SetInt(static_cast<int32_t>(hallId));
    unique_variant p1;
    map.get()->AddRef();
    p1.set_dispatch(map.get());
    // Recorded before the call, so TearDown also deletes a game whose addition was refused. That
    // is why the tests that add an ID twice pop one entry again.
    ids_.push_back(id);
    return Yes(Call(L"ONLUMORAADDGAME", p1));
  }

  // -1 when the status holds no VT_I4 state, and also when the game is unknown, since StatusValue
  // then returns an empty variant.
  int State(const std::wstring& id) {
    const unique_variant state = StatusValue(id, "state");
    return state.vt() == VT_I4 ? static_cast<int>(V_I4(state.get())) : -1;
  }

  // One value of GETGAMESTATUS as a script reads it (the map item's Value); empty when the game
  // or the key is unknown.
  unique_variant StatusValue(const std::wstring& id, const char* key) {
    // Returns an empty variant at each step that fails: when the result is not a dispatch, is not
    // a ZkData map, or lacks the key.
    unique_variant result, value;
    logic_->call(qorvin::unique_bstr::from(L"GETGAMESTATUS").get(), *Text(id).get(), *unique_variant().get(), result.get());
    if (result.vt() != VT_DISPATCH) return value;
    IZkData* zk = nullptr;
    if (FAILED(V_DISPATCH(result.get())->QueryInterface(IID_IZkData, reinterpret_cast<void**>(&zk)))) return value;
    qorvin::ZkDataRef map(qorvin::ZkDataLibrary::Instance().module(), qorvin::com_ptr<IZkData>(zk));
    if (!map.HasKey(key)) return value;
    (void)map.Item(key).get()->get_Value(value.put());
    return value;
  }

  // Pumps messages and polls GETGAMESTATUS until the game reaches `state` or the time runs out;
  // the default is 60 seconds.
  bool WaitState(const std::wstring& id, int state, DWORD timeoutMs = 60000) {
    return PumpUntil([&] { return State(id) == state; }, timeoutMs);
  }

  // Counts recorded events with this name. With an ID, only events whose first parameter is that
  // ID as text are counted; an empty ID counts every event of the name.
  int Count(const wchar_t* name, const std::wstring& id = L"") const {
    int n = 0;
    for (const Event& e : events_) {
      if (e.name != name) continue;
      if (!id.empty() && !(e.p1.vt() == VT_BSTR && qorvin::testing::BstrOf(*e.p1.get()) == id)) continue;
      ++n;
    }
    return n;
  }
  // The second parameters of this game's SetupEvent events, in the order they were fired. In these
  // tests 0 follows a successful installation, 2 an uninstallation and 1 a failed installation.
  std::vector<int> SetupCodes(const std::wstring& id) const {
    std::vector<int> codes;
    for (const Event& e : events_) {
      if (e.name == L"SetupEvent" && qorvin::testing::BstrOf(*e.p1.get()) == id) codes.push_back(V_I4(e.p2.get()));
    }
    return codes;
  }

  // How a document lists the parts: entries "MD5-<hex>" with child elements, the same entries
  // with attributes, or repeated child elements that make the list a list (no checksums).
  enum class PartForm { kElements, kAttributes, kList };

  // Publishes a PC game: the installer in parts under /dl/<id>/ and its document. The program
  // comes first in the archive, its data after it. `cutShort` publishes the installer with its
  // last part cut in half (its checksum is the cut part's): the installer writes the program,
  // then fails in the data.
  std::vector<std::wstring> PublishPcGame(const std::wstring& id, const std::wstring& name, uint64_t pieceBytes,
                                          size_t payload = 200000, bool cutShort = false,
                                          PartForm form = PartForm::kElements) {
    // Builds "<name>\<name>\demo.exe" and "<name>\<name>\level.bin" in a source folder, packs them
    // into parts in the shared published folder, and writes a document whose part URLs point at
    // "/dl/<id>/<part file>".
    ScratchDir source{L"dsrc"};
    WriteText(source.path() + name + L"\\" + name + L"\\demo.exe", ReadText(ModuleDir() + L"QorvinDemoGame.exe"));
    // Data that differs along its length: no two parts alike (a document keys its parts by MD5).
    std::string data(payload, 'd');
    // A fixed seed, so every run publishes the same bytes for the same payload size.
    uint32_t seed = 12345;
    // A linear congruential step; the bits above 16, taken mod 26, pick a letter from a to z. The
    // data never repeats a part's worth of bytes, so no two parts share an MD5 entry name.
    for (char& c : data) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
    WriteText(source.path() + name + L"\\" + name + L"\\level.bin", data);
    const std::wstring folder = published_.path() + id + L"\\";
    // In these tests a pieceBytes of 0 yields a single part. 150000 with the default payload
    // yields at least two.
    const auto parts = PackInstaller(source.path(), folder + id + L"_0.exe", pieceBytes);
    // The part is cut before the loop below hashes it, so its download still verifies and only the
    // installation fails.
    if (cutShort && !parts.empty()) {
      const std::string whole = ReadText(parts.back());
      WriteText(parts.back(), whole.substr(0, whole.size() / 2));
    }
    std::string clients;
    for (size_t i = 0; i < parts.size(); ++i) {
      // The part's file name, everything after the last backslash.
      const std::wstring file = parts[i].substr(parts[i].find_last_of(L'\\') + 1);
      const std::string url = "http://127.0.0.1:" + std::to_string(Server().port()) + "/dl/" + Narrow(id) + "/" + Narrow(file);
      // Enciphered with this game's ID and kKey, the same pair the component deciphers with. The
      // cipher test shows that a different ID does not give the URL back.
      const std::string cipher = qorvin::deskara::EncipherPartUrl(url, Narrow(id), kKey);
      const std::string entry = "MD5-" + Md5(parts[i]);
      switch (form) {
        case PartForm::kElements:
          // Only the first part names the program to start.
          clients += "<" + entry + "><fileUrl>" + cipher + "</fileUrl>" +
                     (i == 0 ? "<startupFile>demo.exe</startupFile>" : "") + "</" + entry + ">";
          break;
        case PartForm::kAttributes:
          clients += "<" + entry + " fileUrl=\"" + cipher + "\"" + (i == 0 ? " startupFile=\"demo.exe\"" : "") + "/>";
          break;
        case PartForm::kList:
          clients += "<fileUrl>" + cipher + "</fileUrl>" + (i == 0 ? "<startupFile>demo.exe</startupFile>" : "");
          break;
      }
    }
    // The root element is "game<id>" with the name attribute; the hall takes its folder names from
    // that attribute (see the same-name test).
    Publish(id, "/pcgame/js/", "<?xml version=\"1.0\" encoding=\"utf-8\"?><game" + Narrow(id) + " name=\"" + Narrow(name) +
                                   "\"><clients>" + clients + "</clients></game" + Narrow(id) + ">");
    return parts;
  }

  // Serves a document at "<folder><GamePathOf(id)>.xml". PC games here use "/pcgame/js/" and
  // emulator games "/emgame/js/". A later route for the same path replaces the response only if
  // Route works that way, so each test uses fresh IDs.
  void Publish(const std::wstring& id, const char* folder, const std::string& document) {
    HttpResponse response;
    response.body = document;
    Server().Route(std::string(folder) + qorvin::deskara::GamePathOf(Narrow(id)) + ".xml", response);
  }

  // Must equal PartUrlKey in the Deploy.ini written by SettingsEnvironment.
  static constexpr const char* kKey = "TestKeyText16chr";

  IPCGameLogic* logic_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
  // Declared before sink_, so log_ is already constructed when sink_ is given its address.
  std::vector<qorvin::testing::SinkCall> log_;
  qorvin::testing::CRecordingSink sink_{1, DIID__IPCGameLogicEvents, &log_};
  // Holds ZkData values copied from events; TearDown empties it before the component is released.
  std::vector<Event> events_;
  // Games TearDown must delete; AddGame appends to it.
  std::vector<std::wstring> ids_;
  // A fresh store for each test, so installed games and downloads never carry over.
  ScratchDir store_{L"dstore"};
  // Shared by all tests. Each game's files sit under its own ID, so tests do not overwrite one
  // another.
  static ScratchDir published_;
};

ScratchDir PcGameLogicTest::published_{L"dpub"};

// Returns the first top-level window whose title begins with `titleStart`, or null. Titles are
// read into 256 characters, so only the first 255 are compared.
HWND FindTopWindow(const wchar_t* titleStart) {
  struct Search {
    const wchar_t* title;
    HWND found;
  } search{titleStart, nullptr};
  // The lambda captures nothing, so it converts to the callback type EnumWindows expects. The
  // search state travels through lParam.
  EnumWindows(
      [](HWND window, LPARAM lParam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lParam);
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (wcsncmp(text, s->title, wcslen(s->title)) == 0) {
          s->found = window;
          // Returning FALSE stops the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

TEST_F(PcGameLogicTest, AGameIsDownloadedInPartsInstalledStartedUninstalledAndDeleted) {
  // Serves the published folder, where PublishPcGame writes the parts, under "/dl/".
  Server().ServeFolder("/dl/", published_.path());
  const std::wstring id = NewGameId();
  // 150000-byte pieces of an installer that holds the program and 200000 bytes of data give at
  // least two parts; the assertion below checks that.
  const auto parts = PublishPcGame(id, L"Demo Game", 150000);
  ASSERT_GE(parts.size(), 2u);
  ASSERT_TRUE(AddGame(id, 1000001));
  EXPECT_FALSE(AddGame(id, 1000001));  // once only
  // AddGame recorded the ID twice. One entry goes so TearDown deletes the game only once.
  ids_.pop_back();
  // State 2 is the state reached once the information document has been accepted, as the single
  // GameConfigDownloadOk below confirms.
  ASSERT_TRUE(WaitState(id, 2));
  EXPECT_EQ(Count(L"GameConfigDownloadOk", id), 1);
  EXPECT_TRUE(Yes(Call(L"CREATEDOWNLOADGAME", Text(id))));
  // State 6 is where a game settles after download and installation; the installed program is
  // checked below.
  ASSERT_TRUE(WaitState(id, 6, 120000)) << State(id);
  EXPECT_EQ(Count(L"GameDownloadComplete"), 1);
  EXPECT_EQ(SetupCodes(id), std::vector<int>{0});
  EXPECT_GE(Count(L"GameStatusChanged", id), 5);
  const std::wstring installed = store_.path() + L"Games\\Demo Game\\Demo Game\\demo.exe";
  EXPECT_TRUE(Exists(installed));

  // The argument is a command line. Both "-GAMEID" here and "-gameid" below name the game; without
  // any game ID the answer is no.
  EXPECT_TRUE(Yes(Call(L"STARTGAME", Text(L"-hallid 1000001 -GAMEID " + id))));
  HWND window = nullptr;
  EXPECT_TRUE(PumpUntil([&] { return (window = FindTopWindow(L"Qorvin demo game")) != nullptr; }, 30000));
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([] { return FindTopWindow(L"Qorvin demo game") == nullptr; }, 30000));
  // Waits 500 ms before the program file is moved away below.
  PumpFor(500);  // the game's program file is free once its process has ended
  EXPECT_FALSE(Yes(Call(L"STARTGAME", Text(L"-hallid 1000001"))));
  // An installed game whose program file is gone cannot start, and the answer says so.
  const std::wstring away = installed + L".away";
  ASSERT_TRUE(MoveFileW(installed.c_str(), away.c_str()));
  EXPECT_FALSE(Yes(Call(L"STARTGAME", Text(L"-gameid " + id))));
  ASSERT_TRUE(MoveFileW(away.c_str(), installed.c_str()));

  // State 4 keeps the downloaded parts. The installed program goes, and SetupEvent code 2 is
  // added.
  EXPECT_TRUE(Yes(Call(L"UNINSTALLGAMETODOWNLOADEDSTATE", Text(id))));
  EXPECT_TRUE(WaitState(id, 4));
  EXPECT_EQ(SetupCodes(id), (std::vector<int>{0, 2}));
  EXPECT_FALSE(Exists(installed));
  // The downloaded parts are kept as "<id>_0.exe" for the first part and "<id>_<n>.rar" for the
  // others.
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(Exists(store_.path() + L"Download\\" + id + L"\\" + id + L"_" + std::to_wstring(i) + (i ? L".rar" : L".exe")));
  }
  // No second parameter, so files are kept. The game itself is gone: its state reads -1 because
  // GETGAMESTATUS finds nothing.
  Call(L"DELETEGAME", Text(id), unique_variant());  // without deleting files
  EXPECT_TRUE(Exists(store_.path() + L"Download\\" + id));
  EXPECT_EQ(State(id), -1);
  // The game is already deleted, so TearDown has nothing to remove for it.
  ids_.clear();
}

// The part entries of a document may carry their URL as an element or as an attribute, or be a
// plain list; each form gives the game its parts. Attributes name the checksum and the program
// to start just as elements do, so such a game installs.
TEST_F(PcGameLogicTest, EveryFormOfThePartListGivesTheGameItsParts) {
  Server().ServeFolder("/dl/", published_.path());
  const std::wstring listed = NewGameId(), attributed = NewGameId();
  // 60000-byte pieces give several parts in both documents.
  PublishPcGame(listed, L"Listed Game", 60000, 200000, false, PartForm::kList);
  ASSERT_GE(PublishPcGame(attributed, L"Attributed Game", 60000, 200000, false, PartForm::kAttributes).size(), 2u);
  ASSERT_TRUE(AddGame(listed, 1000001));
  ASSERT_TRUE(AddGame(attributed, 1000001));
  EXPECT_TRUE(WaitState(listed, 2)) << State(listed);
  ASSERT_TRUE(WaitState(attributed, 2)) << State(attributed);
  // SETUPGAME on a game in state 2 downloads the parts first, then installs.
  EXPECT_TRUE(Yes(Call(L"SETUPGAME", Text(attributed))));
  ASSERT_TRUE(WaitState(attributed, 6, 120000)) << State(attributed);
  EXPECT_EQ(SetupCodes(attributed), std::vector<int>{0});
  EXPECT_TRUE(Exists(store_.path() + L"Games\\Attributed Game\\Attributed Game\\demo.exe"));
}

TEST_F(PcGameLogicTest, DeletingWithFilesRemovesTheDownloadsAndTheInstalledGame) {
  Server().ServeFolder("/dl/", published_.path());
  const std::wstring id = NewGameId();
  // One part only, so the test runs faster; deletion is what this test checks.
  PublishPcGame(id, L"Second Game", 0);
  ASSERT_TRUE(AddGame(id, 1000001));
  ASSERT_TRUE(WaitState(id, 2));
  Call(L"SETUPGAME", Text(id));
  ASSERT_TRUE(WaitState(id, 6, 120000));
  unique_variant yes;
  V_VT(yes.put()) = VT_BOOL;
  V_BOOL(yes.get()) = VARIANT_TRUE;
  // A VT_BOOL true as the second parameter also removes the downloaded parts and the game's
  // installed folder. The "Games" folder above it stays.
  Call(L"DELETEGAME", Text(id), yes);
  EXPECT_FALSE(Exists(store_.path() + L"Download\\" + id));
  EXPECT_FALSE(Exists(store_.path() + L"Games\\Second Game"));
  EXPECT_TRUE(Exists(store_.path() + L"Games"));
  ids_.clear();
}

// Games whose documents give the same name never share a folder: the first installs into
// "Games\<name>\<name>", a second into a folder named with its id. Removing one, or deleting a
// third that was never installed, leaves the others' files alone; the first installs into its
// folder again once it has given it up.
TEST_F(PcGameLogicTest, GamesOfTheSameNameInstallIntoFoldersOfTheirOwn) {
  Server().ServeFolder("/dl/", published_.path());
  const std::wstring ids[] = {NewGameId(), NewGameId(), NewGameId()};
  for (const std::wstring& id : ids) {
    // A 20000-byte payload keeps the three downloads small.
    PublishPcGame(id, L"Twin Game", 0, 20000);
    ASSERT_TRUE(AddGame(id, 1000001));
    ASSERT_TRUE(WaitState(id, 2)) << State(id);
  }
  for (int i = 0; i < 2; ++i) {
    Call(L"SETUPGAME", Text(ids[i]));
    ASSERT_TRUE(WaitState(ids[i], 6, 120000)) << State(ids[i]);
  }
  const std::wstring first = store_.path() + L"Games\\Twin Game\\Twin Game\\demo.exe";
  // The second game gets "<name>_<id>" as its own top folder, with the usual "<name>\<name>"
  // inside.
  const std::wstring secondFolder = store_.path() + L"Games\\Twin Game_" + ids[1];
  const std::wstring second = secondFolder + L"\\Twin Game\\Twin Game\\demo.exe";
  EXPECT_TRUE(Exists(first));
  EXPECT_TRUE(Exists(second));
  unique_variant yes;
  V_VT(yes.put()) = VT_BOOL;
  V_BOOL(yes.get()) = VARIANT_TRUE;
  // The third game was never installed; deleting it with files must not touch the folders of the
  // other two.
  Call(L"DELETEGAME", Text(ids[2]), yes);
  EXPECT_TRUE(Exists(first));
  EXPECT_TRUE(Exists(second));

  EXPECT_TRUE(Yes(Call(L"UNINSTALLGAMETODOWNLOADEDSTATE", Text(ids[0]))));
  EXPECT_TRUE(WaitState(ids[0], 4));
  // The whole "Games\Twin Game" folder goes, since it belonged to the first game only.
  EXPECT_FALSE(Exists(store_.path() + L"Games\\Twin Game"));
  EXPECT_TRUE(Exists(second));
  Call(L"SETUPGAME", Text(ids[0]));
  EXPECT_TRUE(WaitState(ids[0], 6, 120000)) << State(ids[0]);
  EXPECT_TRUE(Exists(first));

  // Deleting the second with files removes its "_<id>" folder and leaves the first game's
  // installation alone.
  Call(L"DELETEGAME", Text(ids[1]), yes);
  EXPECT_FALSE(Exists(secondFolder));
  EXPECT_TRUE(Exists(first));
}

TEST_F(PcGameLogicTest, DocumentsTheHallCannotUseLeaveTheGameWaitingForInformation) {
  // No "/dl/" folder is served. Each document must be refused before any part would be fetched.
  const std::wstring ids[] = {NewGameId(), NewGameId(), NewGameId(), NewGameId()};
  const std::string url = "http://127.0.0.1/x.exe";
  auto doc = [](const std::wstring& id, const std::string& attrs, const std::string& body) {
    return "<?xml version=\"1.0\"?><game" + Narrow(id) + attrs + ">" + body + "</game" + Narrow(id) + ">";
  };
  // Cut at 60 characters. With nine-digit IDs the prefix through "<clients>" takes 54, so the text
  // ends in the middle of "<MD5-1", which is not well-formed XML.
  Publish(ids[0], "/pcgame/js/", doc(ids[0], " name=\"A\"", "<clients><MD5-1><fileUrl>ABCDEF").substr(0, 60));
  // Well-formed, but with no clients list.
  Publish(ids[1], "/pcgame/js/", doc(ids[1], " name=\"B\"", "<patches/>"));
  // A name that would climb out of the games folder.
  Publish(ids[2], "/pcgame/js/", doc(ids[2], " name=\"..\\..\\Windows\"",
                                     "<clients><MD5-1><fileUrl>" + qorvin::deskara::EncipherPartUrl(url, Narrow(ids[2]), kKey) +
                                         "</fileUrl></MD5-1></clients>"));
  // The "ABCDEF" start of a cipher followed by text that does not decipher (an empty URL, as the
  // cipher test shows for such texts).
  Publish(ids[3], "/pcgame/js/", doc(ids[3], " name=\"D\"", "<clients><MD5-1><fileUrl>ABCDEFnotacipher</fileUrl></MD5-1></clients>"));
  for (const std::wstring& id : ids) ASSERT_TRUE(AddGame(id, 1000001));
  // Games are added in order, so the fourth document having been requested and 1500 ms more give
  // the others time to have been judged.
  PumpUntil([&] { return Server().RequestCount("/pcgame/js/" + qorvin::deskara::GamePathOf(Narrow(ids[3])) + ".xml") > 0; });
  PumpFor(1500);
  for (const std::wstring& id : ids) {
    EXPECT_EQ(State(id), 1) << Narrow(id);
    EXPECT_EQ(Count(L"GameConfigDownloadOk", id), 0);
  }
}

// With a pinned document key a game's information document counts only with its valid signature
// served beside it: the signed game gets its information, the others keep waiting for it.
TEST_F(PcGameLogicTest, WithAPinnedDocumentKeyOnlySignedDocumentsAreBelieved) {
  // `other` signs with a key that is not pinned. The pinned key goes into [Trust] DocumentKey of
  // the deployment settings, and the test removes it again at the end.
  qorvin::testing::DocumentSigner signer, other;
  ASSERT_TRUE(signer.ok());
  const std::wstring settings = qorvin::deploy::SettingsPath();
  WritePrivateProfileStringW(L"Trust", L"DocumentKey", signer.PublicKeyHex().c_str(), settings.c_str());
  const std::wstring ids[] = {NewGameId(), NewGameId(), NewGameId()};
  std::string documents[3];
  for (int i = 0; i < 3; ++i) {
    documents[i] = "<?xml version=\"1.0\"?><game" + Narrow(ids[i]) + " name=\"Signed " + std::to_string(i) +
                   "\"><clients><MD5-1><fileUrl>" +
                   qorvin::deskara::EncipherPartUrl("http://127.0.0.1/x.exe", Narrow(ids[i]), kKey) +
                   "</fileUrl><startupFile>demo.exe</startupFile></MD5-1></clients></game" + Narrow(ids[i]) + ">";
    Publish(ids[i], "/pcgame/js/", documents[i]);
  }
  auto sign = [&](int i, const std::string& signature) {
    HttpResponse response;
    response.body = signature;
    // The signature is served beside its document at the same path with ".sig" appended.
    Server().Route("/pcgame/js/" + qorvin::deskara::GamePathOf(Narrow(ids[i])) + ".xml.sig", response);
  };
  sign(0, signer.Sign(documents[0]));
  sign(1, other.Sign(documents[1]));  // another key; the third has no signature at all
  for (const std::wstring& id : ids) ASSERT_TRUE(AddGame(id, 1000001));
  EXPECT_TRUE(WaitState(ids[0], 2));
  EXPECT_EQ(Count(L"GameConfigDownloadOk", ids[0]), 1);
  // The third game's signature is requested and gets no route. Waiting for that request, then 1500
  // ms more, lets the component reach a verdict on games 1 and 2.
  PumpUntil([&] {
    return Server().RequestCount("/pcgame/js/" + qorvin::deskara::GamePathOf(Narrow(ids[2])) + ".xml.sig") > 0;
  });
  PumpFor(1500);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(State(ids[i]), 1) << Narrow(ids[i]);
    EXPECT_EQ(Count(L"GameConfigDownloadOk", ids[i]), 0);
  }
  // A null string deletes the DocumentKey entry, so later tests run without a pinned key.
  WritePrivateProfileStringW(L"Trust", L"DocumentKey", nullptr, settings.c_str());
}

TEST_F(PcGameLogicTest, MethodsCheckTheirParametersAndUnknownGamesAnswerNo) {
  // An unknown game answers no, but the call itself succeeds.
  EXPECT_FALSE(Yes(Call(L"CREATEDOWNLOADGAME", Text(L"42424242"))));
  // A non-text game ID is a parameter error, not a no.
  Call(L"CREATEDOWNLOADGAME", qorvin::testing::I4(5), unique_variant(), E_INVALIDARG);
  // An unknown game in GETGAMESTATUS gives S_FALSE and no map.
  Call(L"GETGAMESTATUS", Text(L"42424242"), unique_variant(), S_FALSE);
  unique_variant result;
  // A null result pointer is refused with E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, logic_->call(qorvin::unique_bstr::from(L"GETGAMEINFO").get(), *Text(L"1").get(),
                                      *unique_variant().get(), nullptr));
  // A map whose ID holds letters and which has no hallid item is refused.
  qorvin::ZkDataRef map = qorvin::ZkDataLibrary::Instance().Create();
  (void)map.Item("id").SetText(L"12ab");
  unique_variant p1;
  map.get()->AddRef();
  p1.set_dispatch(map.get());
  EXPECT_FALSE(Yes(Call(L"ONLUMORAADDGAME", p1)));
}

// Every hall but the emulator games' adds a PC game; one whose hall has no information document
// waits for its information, and its status answers no to downloading and installing.
TEST_F(PcGameLogicTest, AGameOfAnyHallIsAddedAndItsStatusAnswersYesOrNo) {
  // Each hall value gets a fresh game, and each game stays in state 1 because no document is
  // published for it.
  for (const int hall : {1000002, 0, 42}) {
    const std::wstring id = NewGameId();
    ASSERT_TRUE(AddGame(id, hall)) << hall;
    EXPECT_FALSE(AddGame(id, hall)) << hall;  // the same ID twice: no
    EXPECT_EQ(State(id), 1) << hall;
    for (const char* key : {"downloadstate", "setupstate"}) {
      const unique_variant value = StatusValue(id, key);
      // The yes/no values are VT_I2, and 0 means no, the counterpart of the -1 that Yes() accepts.
      EXPECT_EQ(value.vt(), VT_I2) << key;
      EXPECT_EQ(V_I2(value.get()), 0) << key;
    }
  }
}

TEST_F(PcGameLogicTest, TwoEmulatorGamesShareOneEmulatorDownloadAndStartWithTheirRoms) {
  // The emulator package: "<kind>\QorvinEmulator.exe" zipped, with its checksum in the documents.
  const std::string kind = "qemu" + std::to_string(GetTickCount() % 100000);
  const std::wstring package = published_.path() + L"emu-" + Wide(kind) + L".zip";
  ASSERT_TRUE(qorvin::testing::WriteZip(package, {{kind + "/QorvinEmulator.exe", ReadText(ModuleDir() + L"QorvinEmulator.exe")}}));
  const std::string packageUrl = "http://127.0.0.1:" + std::to_string(Server().port()) + "/emu/" + kind + ".zip";
  HttpResponse zip;
  zip.body = ReadText(package);
  zip.delayMs = 500;  // both games ask while the package is still on its way
  Server().Route("/emu/" + kind + ".zip", zip);

  const std::wstring ids[] = {NewGameId(), NewGameId()};
  const char* roms[] = {"mario.nes", "tetris.zip"};
  // Each game gets its own ROM, served at "/rom/<id>.rom". Its MD5 names the single part entry,
  // and pkgName gives the file name the ROM is stored under.
  for (int i = 0; i < 2; ++i) {
    const std::string rom = "ROM " + std::string(roms[i]);
    const std::wstring romPath = published_.path() + ids[i] + L".rom";
    WriteText(romPath, rom);
    HttpResponse romFile;
    romFile.body = rom;
    Server().Route("/rom/" + Narrow(ids[i]) + ".rom", romFile);
    const std::string url = "http://127.0.0.1:" + std::to_string(Server().port()) + "/rom/" + Narrow(ids[i]) + ".rom";
    const std::string md5 = Md5(romPath);
    Publish(ids[i], "/emgame/js/",
            "<?xml version=\"1.0\"?><game" + Narrow(ids[i]) + " name=\"Emu Game " + std::to_string(i) + "\" runFlat=\"" +
                kind + "\" downloadUrl=\"" + packageUrl + "\" downloadMd5=\"" + Md5(package) + "\" pkgName=\"" + roms[i] +
                "\" emuStartFile=\"QorvinEmulator.exe\"><clients><MD5-" + md5 + "><fileUrl>" +
                qorvin::deskara::EncipherPartUrl(url, Narrow(ids[i]), kKey) + "</fileUrl></MD5-" + md5 +
                "></clients></game" + Narrow(ids[i]) + ">");
    // Every emulator game in these tests is added with this hall value and published under
    // "/emgame/js/".
    ASSERT_TRUE(AddGame(ids[i], 1000006));
  }
  for (const std::wstring& id : ids) ASSERT_TRUE(WaitState(id, 2));
  for (const std::wstring& id : ids) Call(L"CREATEDOWNLOADGAME", Text(id));
  for (const std::wstring& id : ids) EXPECT_TRUE(WaitState(id, 6)) << State(id);
  // Both games name the same package URL, and it is fetched only once.
  EXPECT_EQ(Server().RequestCount("/emu/" + kind + ".zip"), 1u);
  const std::wstring emulator = store_.path() + L"Emu\\" + Wide(kind);
  EXPECT_TRUE(Exists(emulator + L"\\QorvinEmulator.exe"));
  // ROMs go into "roms\<pkgName>" beside the shared emulator.
  EXPECT_EQ(ReadText(emulator + L"\\roms\\mario.nes"), "ROM mario.nes");
  EXPECT_EQ(ReadText(emulator + L"\\roms\\tetris.zip"), "ROM tetris.zip");
  EXPECT_EQ(SetupCodes(ids[0]), std::vector<int>{0});

  EXPECT_TRUE(Yes(Call(L"STARTGAME", Text(L"-gameid " + ids[0]))));
  HWND window = nullptr;
  // The emulator shows the ROM's file name in its window title, which tells the two games apart.
  EXPECT_TRUE(PumpUntil([&] { return (window = FindTopWindow(L"Qorvin emulator - mario.nes")) != nullptr; }, 30000));
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Yes(Call(L"STARTGAME", Text(L"-gameid " + ids[1]))));
  window = nullptr;
  EXPECT_TRUE(PumpUntil([&] { return (window = FindTopWindow(L"Qorvin emulator - tetris.zip")) != nullptr; }, 30000));
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  // Waits for every emulator window to close, so later tests do not find a stale one.
  PumpUntil([] { return FindTopWindow(L"Qorvin emulator") == nullptr; }, 10000);
}

// Each emulator kind unpacks into a folder of its own: a package that holds anything outside its
// kind's folder (here a program for another kind) is refused whole, and the other kind's program
// stays as it was.
TEST_F(PcGameLogicTest, AnEmulatorPackageFillsOnlyItsOwnKindsFolder) {
  const std::string stamp = std::to_string(GetTickCount() % 100000);
  // Two new kinds. The second package also carries a file in the first kind's folder, with
  // different content.
  const std::string kinds[] = {"qown" + stamp, "qbad" + stamp};
  const std::string program = ReadText(ModuleDir() + L"QorvinEmulator.exe");
  const std::vector<qorvin::testing::ZipEntry> contents[] = {
      {{kinds[0] + "/QorvinEmulator.exe", program}},
      {{kinds[1] + "/QorvinEmulator.exe", program}, {kinds[0] + "/QorvinEmulator.exe", "not the emulator"}},
  };
  const std::string port = std::to_string(Server().port());
  std::wstring ids[2];
  for (int i = 0; i < 2; ++i) {
    const std::wstring package = published_.path() + L"emu-" + Wide(kinds[i]) + L".zip";
    ASSERT_TRUE(qorvin::testing::WriteZip(package, contents[i]));
    HttpResponse zip;
    zip.body = ReadText(package);
    Server().Route("/emu/" + kinds[i] + ".zip", zip);
    ids[i] = NewGameId();
    HttpResponse romFile;
    romFile.body = "ROM";
    Server().Route("/rom/" + Narrow(ids[i]) + ".rom", romFile);
    Publish(ids[i], "/emgame/js/",
            "<?xml version=\"1.0\"?><game" + Narrow(ids[i]) + " name=\"Emu\" runFlat=\"" + kinds[i] +
                "\" downloadUrl=\"http://127.0.0.1:" + port + "/emu/" + kinds[i] + ".zip\" downloadMd5=\"" + Md5(package) +
                "\" pkgName=\"mario.nes\" emuStartFile=\"QorvinEmulator.exe\"><clients><part><fileUrl>" +
                qorvin::deskara::EncipherPartUrl("http://127.0.0.1:" + port + "/rom/" + Narrow(ids[i]) + ".rom",
                                                 Narrow(ids[i]), kKey) +
                "</fileUrl></part></clients></game" + Narrow(ids[i]) + ">");
    ASSERT_TRUE(AddGame(ids[i], 1000006));
    ASSERT_TRUE(WaitState(ids[i], 2));
    Call(L"CREATEDOWNLOADGAME", Text(ids[i]));
  }
  // The first package is accepted, and its game installs.
  EXPECT_TRUE(WaitState(ids[0], 6)) << State(ids[0]);
  // Waiting for the second package's request, then 1500 ms more, gives the component time to
  // refuse it.
  ASSERT_TRUE(PumpUntil([&] { return Server().RequestCount("/emu/" + kinds[1] + ".zip") > 0; }));
  PumpFor(1500);
  EXPECT_NE(State(ids[1]), 6);
  EXPECT_FALSE(Exists(store_.path() + L"Emu\\" + Wide(kinds[1])));
  // The byte-for-byte comparison shows that the second package's stray file did not overwrite the
  // first kind's program.
  EXPECT_TRUE(ReadText(store_.path() + L"Emu\\" + Wide(kinds[0]) + L"\\QorvinEmulator.exe") == program);
}

// A document that names no MD5 for its emulator package: the package is unpacked, and its program
// starts only when it is signed by a publisher the install pins.
TEST_F(PcGameLogicTest, AnEmulatorPackageWithoutItsChecksumStartsOnlyASignedEmulator) {
  std::string cert;
  // The certificate whose thumbprint is pinned under [Trust] Publishers; it is removed at the end
  // of the test.
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(ModuleDir() + L"demo.crt", &cert));
  const std::wstring settings = qorvin::deploy::SettingsPath();
  WritePrivateProfileStringW(L"Trust", L"Publishers", qorvin::trust::CertificateThumbprint(cert).c_str(),
                             settings.c_str());
  // The first package carries the signed emulator, the second the unsigned one. Both are stored as
  // "QorvinEmulator.exe".
  const wchar_t* programs[] = {L"QorvinEmulatorSigned.exe", L"QorvinEmulator.exe"};
  std::wstring ids[2];
  for (int i = 0; i < 2; ++i) {
    const std::string kind = "qsig" + std::to_string(i) + std::to_string(GetTickCount() % 100000);
    const std::wstring package = published_.path() + L"emu-" + Wide(kind) + L".zip";
    ASSERT_TRUE(qorvin::testing::WriteZip(package, {{kind + "/QorvinEmulator.exe", ReadText(ModuleDir() + programs[i])}}));
    HttpResponse zip;
    zip.body = ReadText(package);
    Server().Route("/emu/" + kind + ".zip", zip);
    ids[i] = NewGameId();
    HttpResponse romFile;
    romFile.body = "ROM";
    Server().Route("/rom/" + Narrow(ids[i]) + ".rom", romFile);
    const std::string port = std::to_string(Server().port());
    // No downloadMd5 attribute, so nothing checks the package's bytes.
    Publish(ids[i], "/emgame/js/",
            "<?xml version=\"1.0\"?><game" + Narrow(ids[i]) + " name=\"Emu\" runFlat=\"" + kind +
                "\" downloadUrl=\"http://127.0.0.1:" + port + "/emu/" + kind +
                ".zip\" pkgName=\"mario.nes\" emuStartFile=\"QorvinEmulator.exe\"><clients><part><fileUrl>" +
                qorvin::deskara::EncipherPartUrl("http://127.0.0.1:" + port + "/rom/" + Narrow(ids[i]) + ".rom",
                                                 Narrow(ids[i]), kKey) +
                "</fileUrl></part></clients></game" + Narrow(ids[i]) + ">");
    ASSERT_TRUE(AddGame(ids[i], 1000006));
    ASSERT_TRUE(WaitState(ids[i], 2));
    Call(L"CREATEDOWNLOADGAME", Text(ids[i]));
    EXPECT_TRUE(WaitState(ids[i], 6)) << State(ids[i]);
    // Both packages unpack and both games reach state 6; the difference shows only when they
    // start.
    EXPECT_TRUE(Exists(store_.path() + L"Emu\\" + Wide(kind) + L"\\QorvinEmulator.exe"));
  }
  EXPECT_TRUE(Yes(Call(L"STARTGAME", Text(L"-gameid " + ids[0]))));
  HWND window = nullptr;
  EXPECT_TRUE(PumpUntil([&] { return (window = FindTopWindow(L"Qorvin emulator - mario.nes")) != nullptr; }, 30000));
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  PumpUntil([] { return FindTopWindow(L"Qorvin emulator") == nullptr; }, 10000);
  // The unsigned emulator is refused at start, and no window appears within a second.
  EXPECT_FALSE(Yes(Call(L"STARTGAME", Text(L"-gameid " + ids[1]))));
  PumpFor(1000);
  EXPECT_EQ(nullptr, FindTopWindow(L"Qorvin emulator"));
  WritePrivateProfileStringW(L"Trust", L"Publishers", nullptr, settings.c_str());
}

TEST_F(PcGameLogicTest, ADownloadPausedHalfwayResumesAndCompletes) {
  const std::wstring id = NewGameId();
  ScratchDir source{L"dsrc"};
  WriteText(source.path() + L"Slow\\Slow\\demo.exe", std::string(600000, 's'));
  // A pieceBytes of 0 gives the installer as one part.
  const auto parts = PackInstaller(source.path(), published_.path() + id + L"_0.exe", 0);
  ASSERT_EQ(parts.size(), 1u);
  HttpResponse slow;
  slow.body = ReadText(parts[0]);
  // The body arrives 16384 bytes at a time with 100 ms between chunks, about 160 KB a second, so
  // the download is still running when its first progress event arrives.
  slow.chunkBytes = 16384;
  slow.chunkDelayMs = 100;
  Server().Route("/slow/" + Narrow(id) + ".exe", slow);
  const std::string url = "http://127.0.0.1:" + std::to_string(Server().port()) + "/slow/" + Narrow(id) + ".exe";
  const std::string md5 = Md5(parts[0]);
  Publish(id, "/pcgame/js/", "<?xml version=\"1.0\"?><game" + Narrow(id) + " name=\"Slow\"><clients><MD5-" + md5 +
                                 "><fileUrl>" + qorvin::deskara::EncipherPartUrl(url, Narrow(id), kKey) +
                                 "</fileUrl><startupFile>demo.exe</startupFile></MD5-" + md5 + "></clients></game" +
                                 Narrow(id) + ">");
  ASSERT_TRUE(AddGame(id, 1000001));
  ASSERT_TRUE(WaitState(id, 2));
  Call(L"CREATEDOWNLOADGAME", Text(id));
  // The first GameDownloadNotify shows that the download has started.
  ASSERT_TRUE(PumpUntil([&] { return Count(L"GameDownloadNotify") > 0; }, 30000));
  EXPECT_TRUE(Yes(StatusValue(id, "downloadstate")));  // yes/no as VT_I2, as every yes/no of the hall
  EXPECT_TRUE(Yes(Call(L"PAUSEDOWNLOADGAME", Text(id))));
  PumpFor(1000);
  // State 3 while the download stands paused.
  EXPECT_EQ(State(id), 3);
  const unique_variant paused = StatusValue(id, "downloadstate");
  EXPECT_EQ(paused.vt(), VT_I2);
  EXPECT_EQ(V_I2(paused.get()), 0);
  const int notified = Count(L"GameDownloadNotify");
  PumpFor(1000);
  EXPECT_EQ(Count(L"GameDownloadNotify"), notified);  // nothing moves while paused
  EXPECT_TRUE(Yes(Call(L"CONTINUEDOWNLOADGAME", Text(id))));
  EXPECT_TRUE(WaitState(id, 6, 120000)) << State(id);
  EXPECT_EQ(Count(L"GameDownloadComplete"), 1);
  // The program installed after resuming has all 600000 bytes, so nothing was lost or doubled
  // across the pause.
  EXPECT_EQ(ReadText(store_.path() + L"Games\\Slow\\Slow\\demo.exe").size(), 600000u);
}

TEST_F(PcGameLogicTest, AFailedPartDownloadIsAnnouncedAndAPauseAndContinueRetriesIt) {
  const std::wstring id = NewGameId();
  ScratchDir source{L"dsrc"};
  WriteText(source.path() + L"Late\\Late\\demo.exe", std::string(20000, 'l'));
  const auto parts = PackInstaller(source.path(), published_.path() + id + L"_0.exe", 0);
  ASSERT_EQ(parts.size(), 1u);
  // The server has no route for this path until later in the test.
  const std::string path = "/late/" + Narrow(id) + ".exe";  // not served yet: 404
  const std::string url = "http://127.0.0.1:" + std::to_string(Server().port()) + path;
  const std::string md5 = Md5(parts[0]);
  Publish(id, "/pcgame/js/", "<?xml version=\"1.0\"?><game" + Narrow(id) + " name=\"Late\"><clients><MD5-" + md5 +
                                 "><fileUrl>" + qorvin::deskara::EncipherPartUrl(url, Narrow(id), kKey) +
                                 "</fileUrl><startupFile>demo.exe</startupFile></MD5-" + md5 + "></clients></game" +
                                 Narrow(id) + ">");
  ASSERT_TRUE(AddGame(id, 1000001));
  ASSERT_TRUE(WaitState(id, 2));
  Call(L"CREATEDOWNLOADGAME", Text(id));
  // Counts this game's GameDownloadNotify events whose map has status 6; a failed part is
  // announced with that status.
  auto failures = [&] {
    int n = 0;
    for (const Event& e : events_) {
      if (e.name != L"GameDownloadNotify" || e.p1.vt() != VT_DISPATCH) continue;
      IZkData* zk = nullptr;
      if (FAILED(V_DISPATCH(e.p1.get())->QueryInterface(IID_IZkData, reinterpret_cast<void**>(&zk)))) continue;
      qorvin::ZkDataRef map(qorvin::ZkDataLibrary::Instance().module(), qorvin::com_ptr<IZkData>(zk));
      if (map.Item("status").GetInt() == 6 && map.Item("gameid").GetText() == id) ++n;
    }
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return failures() > 0; }, 30000)) << "no failed download was announced";
  // After the failure the game rests in state 3, the same state as a paused download.
  EXPECT_EQ(State(id), 3);

  HttpResponse file;
  file.body = ReadText(parts[0]);
  // The part can now be served. Pausing and continuing retries it.
  Server().Route(path, file);
  EXPECT_TRUE(Yes(Call(L"PAUSEDOWNLOADGAME", Text(id))));
  EXPECT_TRUE(Yes(Call(L"CONTINUEDOWNLOADGAME", Text(id))));
  EXPECT_TRUE(WaitState(id, 6, 120000)) << State(id);
  // The retry succeeds, and no second failure is announced.
  EXPECT_EQ(failures(), 1);
}

TEST_F(PcGameLogicTest, TheStateMachineMovesForwardAndBackAsTheMethodsAsk) {
  Server().ServeFolder("/dl/", published_.path());
  const std::wstring id = NewGameId();
  // One small part keeps the repeated installations fast.
  PublishPcGame(id, L"Table Game", 0, 20000);
  ASSERT_TRUE(AddGame(id, 1000001));
  ASSERT_TRUE(WaitState(id, 2));
  // Applied in order to one game: each method, then the state it settles in. A move forward to a
  // state below the current one, or back to one above it, changes nothing.
  const struct {
    const wchar_t* method;
    int state;
  } kMoves[] = {
      {L"CREATEDOWNLOADGAME", 6},  {L"CREATEDOWNLOADGAME", 6}, {L"UNINSTALLGAME", 4},
      {L"UNINSTALLGAME", 4},       {L"SETUPGAME", 6},          {L"DELETEDOWNLOADGAME", 2},
      {L"UNINSTALLGAMETODOWNLOADEDSTATE", 2},                  {L"CONTINUEDOWNLOADGAME", 6},
      {L"CANCELSETUPGAME", 4},     {L"CREATEDOWNLOADGAME", 6},
  };
  // Each move is also written to the game's record as [config] state.
  const std::wstring record = ManagerFolder() + L"\\" + id + L"\\config.ini";
  for (const auto& move : kMoves) {
    EXPECT_TRUE(Yes(Call(move.method, Text(id)))) << Narrow(move.method);
    EXPECT_TRUE(WaitState(id, move.state, 60000)) << Narrow(move.method) << " left state " << State(id);
    // Waits 300 ms so that a further state change, if any, would show.
    PumpFor(300);  // nothing further follows
    EXPECT_EQ(State(id), move.state) << Narrow(move.method);
    // The record holds the same state, so a game read back from its record resumes where it stood.
    EXPECT_EQ(GetPrivateProfileIntW(L"config", L"state", 0, record.c_str()), move.state) << Narrow(move.method);
  }
  // Installed three times and uninstalled twice; the parts were downloaded only once.
  EXPECT_EQ(SetupCodes(id), (std::vector<int>{0, 2, 0, 2, 0, 2, 0}));
  // The second CREATEDOWNLOADGAME and the later moves forward reuse the parts downloaded the first
  // time.
  EXPECT_EQ(Count(L"GameDownloadComplete"), 1);
}

TEST_F(PcGameLogicTest, AFailedInstallationIsNeverTakenForAnInstalledGame) {
  Server().ServeFolder("/dl/", published_.path());
  const std::wstring id = NewGameId();
  // A 400000-byte payload in 150000-byte pieces gives at least two parts, and the last is cut in
  // half.
  const auto parts = PublishPcGame(id, L"Cut Game", 150000, 400000, true);
  ASSERT_GE(parts.size(), 2u);
  const std::wstring folder = store_.path() + L"Games\\Cut Game\\Cut Game\\";
  ASSERT_TRUE(AddGame(id, 1000001));
  ASSERT_TRUE(WaitState(id, 2)) << State(id);
  Call(L"CREATEDOWNLOADGAME", Text(id));
  ASSERT_TRUE(PumpUntil([&] { return !SetupCodes(id).empty(); }, 120000)) << State(id);
  // Code 1 and state 5 mark the failed installation.
  EXPECT_EQ(SetupCodes(id), std::vector<int>{1});
  EXPECT_EQ(State(id), 5);
  // The installer wrote the program before it failed; the failure took it away again.
  EXPECT_FALSE(Exists(folder + L"demo.exe"));
  EXPECT_FALSE(Exists(folder + L"level.bin"));
  EXPECT_TRUE(Exists(store_.path() + L"Games\\Cut Game"));  // nothing above the game's own folder goes

  // A program file that stayed (say the box ended during the installation) is not proof either:
  // a second Install runs the installer again, which fails again.
  ASSERT_TRUE(WriteText(folder + L"demo.exe", ReadText(ModuleDir() + L"QorvinDemoGame.exe")));
  EXPECT_TRUE(Yes(Call(L"SETUPGAME", Text(id))));
  ASSERT_TRUE(PumpUntil([&] { return SetupCodes(id).size() == 2; }, 60000)) << State(id);
  EXPECT_EQ(SetupCodes(id), (std::vector<int>{1, 1}));
  PumpFor(300);
  EXPECT_EQ(State(id), 5);
  EXPECT_FALSE(Exists(folder + L"demo.exe"));

  // Nor when the hall reads the game's record again: the record says the installation failed.
  ASSERT_TRUE(WriteText(folder + L"demo.exe", ReadText(ModuleDir() + L"QorvinDemoGame.exe")));
  Call(L"DELETEGAME", Text(id), unique_variant());  // the item goes, its files and record stay
  // The game has been deleted; AddGame below records the ID again.
  ids_.pop_back();
  ASSERT_TRUE(AddGame(id, 1000001));
  // The game is read back from its record and settles in state 2, not 6, even though the program
  // file is present.
  EXPECT_TRUE(WaitState(id, 2)) << State(id);
  PumpFor(300);
  EXPECT_EQ(State(id), 2);
  EXPECT_EQ(SetupCodes(id), (std::vector<int>{1, 1}));
}
