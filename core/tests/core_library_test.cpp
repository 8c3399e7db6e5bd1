// The game library as the core runs it: a game added through the method table gets the
// information and the icon the servers publish for it (the events a skin sees), is saved at
// UNINIT, and is announced again by the next core's INIT.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app_data.h"
#include "core_test_support.h"
#include "game_path.h"
#include "image.h"
#include "script_data_loader.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

// The one game every test here adds and deletes. Its folder under GameDataRoot is where the
// downloaded icon lands.
constexpr const wchar_t* kGameId = L"91001";

std::wstring GameDataRoot() { return GetAppDataFolder() + L"\\Qorvinia\\GameManager"; }

// Each wide character is cast to char, so only characters below 256 come through unchanged.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A member of a script object, or VT_EMPTY.
unique_variant Member(const VARIANT& object, const wchar_t* name) {
  unique_variant value;
  if (V_VT(&object) != VT_DISPATCH || !V_DISPATCH(&object)) return value;
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // The member's DISPID is looked up by name. An unknown name leaves value empty.
  if (FAILED(V_DISPATCH(&object)->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return value;
  // A property get takes no arguments. Invoke's HRESULT is ignored, so callers only compare the
  // text they get back.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  (void)V_DISPATCH(&object)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.put(),
                                    nullptr, nullptr);
  return value;
}

// Builds the script object that ADDGAME takes, with HallID, GameID and name as BSTR members. Any
// failure returns VT_EMPTY.
unique_variant GameRecord(const wchar_t* hall, const wchar_t* id, const wchar_t* name) {
  unique_variant out;
  com_ptr<IDispatchEx> object = ScriptDataLoader::Instance().NewObject();
  if (!object) return out;
  const std::pair<const wchar_t*, unique_variant> members[] = {
      {L"HallID", Bstr(hall)}, {L"GameID", Bstr(id)}, {L"name", Bstr(name)}};
  for (const auto& m : members) {
    DISPID dispid = 0;
    unique_bstr key = unique_bstr::from(std::wstring(m.first));
    // fdexNameEnsure creates the member, because the new object starts with none.
    if (FAILED(object->GetDispID(key.get(), fdexNameEnsure, &dispid))) return out;
    DISPID put = DISPID_PROPERTYPUT;
    // A property put passes its value with the single named argument DISPID_PROPERTYPUT.
    DISPPARAMS params = {const_cast<VARIANT*>(m.second.get()), &put, 1, 1};
    if (FAILED(object->InvokeEx(dispid, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr)))
      return out;
  }
  V_VT(out.put()) = VT_DISPATCH;
  // The reference released by detach moves into out, which then owns it.
  V_DISPATCH(out.get()) = object.detach();
  return out;
}

// The first event `name` whose first argument (rgvarg's last) is `gameId` as text or whose
// object carries it; null when none.
const SinkCall* EventFor(const CoreHost& host, const wchar_t* name, const wchar_t* member) {
  // When member is null, any BSTR argument equal to kGameId matches. Otherwise the named member of
  // an argument must equal it, and arguments that are not objects read as empty text, so they
  // never match.
  for (const SinkCall& call : host.Events()) {
    if (call.args.size() < 3 || BstrOf(*call.args[2].get()) != name) continue;
    for (const unique_variant& arg : call.args) {
      if (V_VT(arg.get()) == VT_BSTR && BstrOf(*arg.get()) == kGameId && !member) return &call;
      if (member && BstrOf(*Member(*arg.get(), member).get()) == kGameId) return &call;
    }
  }
  return nullptr;
}

// SetUp and TearDown both remove the game's folder, so an icon left by an earlier run cannot
// satisfy the icon checks.
class CoreLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    RemoveGameFolder();
  }
  void TearDown() override {
    RemoveGameFolder();
    CoUninitialize();
  }
  static void RemoveGameFolder() {
    const std::wstring folder = GameDataRoot() + L"\\" + kGameId;
    DeleteFileW((folder + L"\\1.png").c_str());
    DeleteFileW((folder + L"\\2.jpg").c_str());
    // Only the two files named above are deleted first. If anything else remains, RemoveDirectoryW
    // fails and its result is ignored.
    RemoveDirectoryW(folder.c_str());
  }
};

}  // namespace

TEST_F(CoreLibraryTest, AnAddedGameGetsItsInformationAndIconAndIsAnnouncedAgainAfterARestart) {
  ScriptDataLoader::Instance();  // the loader of this process's script objects
  const std::string path = Narrow(MakeGamePath(kGameId));
  // path goes into both routes, and its first six characters form the icon's route.
  ASSERT_GT(path.size(), 6u);
  HttpResponse info;
  info.body = "var gameinfo = {\"gameid\":\"91001\",\"score\":7.5,\"version\":\"1.0.2\",\"size\":120};";
  // The info and icon routes are built from the game path. If the core asks for any other address,
  // the events below never arrive.
  CoreTestServer().Route("/pcgame/js/" + path + ".js", info);
  Image picture;
  picture.width = picture.height = 48;
  picture.pixels.assign(48 * 48, 0xFF3080C0u);
  HttpResponse icon;
  // A solid 48-by-48 image encoded as PNG is the icon the server hands out.
  ASSERT_EQ(ImageError::kOk, EncodePng(picture, &icon.body));
  CoreTestServer().Route("/001/" + path.substr(0, 6) + "01_91001.png_48-48.png", icon);

  {
    CoreHost host;
    ASSERT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
    (void)host.Call(L"DELETEGAME", nullptr, Bstr(L"1000001"), Bstr(kGameId));  // left by an earlier run
    // Clearing the log ensures the AddGame event checked next comes from this call and not from
    // INIT.
    host.ClearEvents();
    // The record is the first parameter and the tag the second. In the event's reversed arguments
    // the tag is args[0] and the record args[1].
    ASSERT_EQ(S_OK, host.Call(L"ADDGAME", nullptr, GameRecord(L"1000001", kGameId, L"Harbour Run"), Bstr(L"tag")));
    const SinkCall* added = EventFor(host, L"AddGame", L"id");
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(L"Harbour Run", BstrOf(*Member(*added->args[1].get(), L"name").get()));
    EXPECT_EQ(L"tag", BstrOf(*added->args[0].get()));

    // The info and icon downloads finish after ADDGAME returns, so each wait pumps messages for up
    // to 30 seconds.
    ASSERT_TRUE(PumpUntil([&] { return EventFor(host, L"DownloadGameInfoFinish", nullptr) != nullptr; }, 30000));
    ASSERT_TRUE(PumpUntil([&] { return EventFor(host, L"IconDownloadComplete", L"gameid") != nullptr; }, 30000));
    const SinkCall* iconDone = EventFor(host, L"IconDownloadComplete", L"gameid");
    const std::wstring iconFile = BstrOf(*Member(*iconDone->args[0].get(), L"file").get());
    // The icon must be saved as 1.png in the game's own folder.
    EXPECT_EQ(GameDataRoot() + L"\\91001\\1.png", iconFile);

    unique_variant entry;
    ASSERT_EQ(S_OK, host.Call(L"GETGAMEINFO", entry.put(), Bstr(kGameId), I4(1000001)));
    EXPECT_EQ(L"7.5", BstrOf(*Member(*entry.get(), L"score").get()));  // the unquoted decimal as text
    // GETGAMEINFO must report the score from the info script and the icon file from the finished
    // download.
    EXPECT_EQ(iconFile, BstrOf(*Member(*entry.get(), L"gameiconfile").get()));
    // UNINIT saves the library. The saved file is read only after this core is destroyed.
    EXPECT_EQ(S_OK, host.Call(L"UNINIT"));
  }
  std::string saved;
  ASSERT_TRUE(ReadFileBytes(GameDataRoot() + L"\\Config\\games.xml", &saved));
  EXPECT_NE(std::string::npos, saved.find("91001"));

  {
    CoreHost host;
    ASSERT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
    // The second core's INIT reloads the saved library. It raises AddGame with the stored name and
    // the downloaded score, which shows the info was saved along with the record.
    const SinkCall* loaded = EventFor(host, L"AddGame", L"id");
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(L"Harbour Run", BstrOf(*Member(*loaded->args[1].get(), L"name").get()));
    EXPECT_EQ(L"7.5", BstrOf(*Member(*loaded->args[1].get(), L"score").get()));
    EXPECT_NE(nullptr, host.Event(L"GetPCGameNum"));
    // Deleting the game at the end keeps it out of the next run's library. The fixture then
    // removes its folder.
    EXPECT_EQ(S_OK, host.Call(L"DELETEGAME", nullptr, Bstr(L"1000001"), Bstr(kGameId)));
    EXPECT_EQ(S_OK, host.Call(L"UNINIT"));
  }
}
