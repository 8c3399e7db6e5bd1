// CGameSetup with real installer processes: the stand-in self-extracting installer built from a
// small game folder (split into parts), an installer that never ends for cancel and the time limit,
// and the game's registry files imported into this test's own HKCU key.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code_signature.h"
#include "deploy_settings.h"
#include "deskara_test_support.h"
#include "game_setup.h"
#include "part_checksum.h"
#include "registry_file.h"

using namespace qorvin::deskara;
using namespace deskara_test;
using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;

namespace {

// The keys these tests pin go to settings of this program's own.
const bool kPrivateSettings = qorvin::testing::UsePrivateDeploySettings();

struct Result {
  std::wstring gameId;
  int code;
  std::wstring folder;
};

class RecordingItem : public GameSetupEvent {
 public:
  void OnSetupResult(const std::wstring& gameId, int code, const std::wstring& folder) override {
    results.push_back({gameId, code, folder});
  }
  void OnSetupProgress(const std::wstring&, int percent) override { progress.push_back(percent); }
  void OnSetupRefused(const std::wstring&, const std::wstring& reason) override { refusals.push_back(reason); }
  void PartFileName(std::wstring* fileName, const std::wstring& partName) override {
    // The item's parts: 1234_0.exe and 1234_1.rar, 1234_p0.rar.
    if (partName == L"1234_1") *fileName = L"1234_1.rar";
    else if (partName == L"1234_p1") *fileName = L"1234_p1.rar";
    else fileName->clear();
  }
  std::vector<Result> results;
  std::vector<int> progress;
  std::vector<std::wstring> refusals;  // why installations were refused, in plain words
};

class GameSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    regKey_ = L"Software\\QorvinDeskaraTest\\" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              Wide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    games_ = store_.path() + L"Games";
    folder_ = games_ + L"\\Demo Game\\Demo Game\\";
    installer_ = store_.path() + L"Download\\1234\\1234_0.exe";
    ASSERT_EQ(setup_.Attach(&item_), S_OK);
    setup_.SetDeleteBoundary(games_);
  }
  void TearDown() override {
    setup_.Stop();
    RegDeleteTreeW(HKEY_CURRENT_USER, regKey_.c_str());
  }

  // A game folder as the maker packs it: "Demo Game\Demo Game\..." with the registry files.
  std::wstring MakeGame(const std::string& installReg, const std::string& uninstallReg, size_t payloadBytes = 300000) {
    const std::wstring source = source_.path() + L"Demo Game\\Demo Game\\";
    WriteText(source + L"demo.exe", std::string(payloadBytes, 'g'));
    WriteText(source + L"data\\level1.dat", std::string(payloadBytes / 2, 'l'));
    WriteText(source + L"Demo Game\\saves.dat", "saves");
    if (!installReg.empty()) WriteText(source + L"GameReg\\game.reg.reg", installReg);
    if (!uninstallReg.empty()) WriteText(source + L"GameReg\\gameUninst.reg.reg", uninstallReg);
    return source_.path();
  }

  std::string StandardInstallReg() const {
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" + Narrow(regKey_) +
           "]\r\n\"Path\"=\"$HOME\"\r\n\"Expand\"=hex(2):24,00,48,00,4f,00,4d,00,45,00,00,00\r\n";
  }
  std::string StandardUninstallReg() const {
    return "Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_CURRENT_USER\\" + Narrow(regKey_) + "]\r\n";
  }

  Result WaitResult(DWORD timeoutMs = 60000) {
    EXPECT_TRUE(PumpUntil([this] { return !item_.results.empty(); }, timeoutMs));
    return item_.results.empty() ? Result{L"", -1, L""} : item_.results.back();
  }

  ScratchDir store_{L"dstore"};
  ScratchDir source_{L"dsrc"};
  RecordingItem item_;
  CGameSetup setup_;
  std::wstring regKey_, games_, folder_, installer_;
};

}  // namespace

TEST_F(GameSetupTest, AnInstallerThatExitsWithZeroInstallsAndImportsTheRegistryFile) {
  const auto parts = PackInstaller(MakeGame(StandardInstallReg(), StandardUninstallReg()), installer_, 100000);
  ASSERT_GE(parts.size(), 3u);
  std::vector<PartCheck> checks;
  for (const auto& part : parts) checks.push_back({part, FileMd5Hex(part)});
  setup_.SetPartChecks(checks);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 2, 0), S_OK);
  EXPECT_TRUE(setup_.Installing());
  const Result result = WaitResult();
  EXPECT_EQ(result.gameId, L"1234");
  EXPECT_EQ(result.code, GameSetupEvent::kInstalled);
  EXPECT_EQ(result.folder, games_);
  EXPECT_FALSE(setup_.Installing());
  EXPECT_EQ(ReadText(folder_ + L"demo.exe"), std::string(300000, 'g'));
  EXPECT_TRUE(Exists(folder_ + L"data\\level1.dat"));
  // "$HOME" in a string value and its hex form in an expandable value, both replaced.
  const std::wstring home = folder_.substr(0, folder_.size() - 1);
  EXPECT_EQ(RegistryText(regKey_, L"Path"), home);
  EXPECT_EQ(RegistryText(regKey_, L"Expand"), home);
  for (int percent : item_.progress) EXPECT_LE(percent, 99);
}

TEST_F(GameSetupTest, ProgressIsMeasuredFromTheFolderAndCappedAt99) {
  // A few megabytes, written at a pace (5 ms a block, about three seconds in all), so the
  // installer runs through more than one tick of the one-second timer on any disk.
  PackInstaller(MakeGame("", "", 24 << 20), installer_, 0);
  SetEnvironmentVariableW(L"QORVIN_INSTALLER_BLOCK_DELAY_MS", L"5");
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 36, 1, 0), S_OK);
  EXPECT_EQ(WaitResult().code, GameSetupEvent::kInstalled);
  SetEnvironmentVariableW(L"QORVIN_INSTALLER_BLOCK_DELAY_MS", nullptr);
  ASSERT_FALSE(item_.progress.empty()) << "no progress arrived while the installer ran";
  for (int percent : item_.progress) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 99);
  }
}

// Parts are checked right before the installer runs: a part whose document names its MD5 must
// match it (one that differs is deleted); when a part names none, the installer must be signed by
// a publisher the install pins, and one that is not stays where it is, unrun.
TEST_F(GameSetupTest, PartsWithoutChecksumsInstallOnlyThroughAnInstallerOfAPinnedPublisher) {
  std::string cert;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(ModuleDir() + L"demo.crt", &cert));
  const std::wstring settings = qorvin::deploy::SettingsPath();
  WritePrivateProfileStringW(L"Trust", L"Publishers", qorvin::trust::CertificateThumbprint(cert).c_str(),
                             settings.c_str());
  const std::wstring data = store_.path() + L"Download\\1234\\1234_1.rar";
  struct Case {
    const char* name;
    const wchar_t* installer;  // copied to the first part's place
    bool keyedWrong;           // the data part names an MD5 it does not have
    bool started;
    const wchar_t* refusal;    // the reason the item is told; "" when the installer ran
  } const cases[] = {
      {"unkeyed, signed by the pinned publisher", L"GameSetupStubSigned.exe", false, true, L""},
      {"unkeyed, not signed", L"GameSetupStub.exe", false, false, L"the installer was refused: not signed"},
      {"unkeyed, signed by another publisher", L"GameSetupStubForeign.exe", false, false,
       L"the installer was refused: signed by a publisher this install does not trust"},
      {"signed, but a keyed part differs", L"GameSetupStubSigned.exe", true, false,
       L"the downloaded part 1234_1.rar was refused: it does not match its checksum (it is deleted; Download fetches it "
       L"again)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    item_.results.clear();
    item_.refusals.clear();
    MakeFolders(installer_.substr(0, installer_.find_last_of(L'\\')));
    ASSERT_TRUE(CopyFileW((ModuleDir() + c.installer).c_str(), installer_.c_str(), FALSE));
    WriteText(data, "data");
    setup_.SetPartChecks({{installer_, ""}, {data, c.keyedWrong ? std::string(32, '0') : std::string()}});
    ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 2, 0), S_OK);
    const Result result = WaitResult();
    // The stand-in installer carries no archive here, so a started one fails in its own way.
    EXPECT_EQ(GameSetupEvent::kInstallFailed, result.code);
    EXPECT_EQ(c.started, !result.folder.empty());
    if (*c.refusal) {
      ASSERT_EQ(1u, item_.refusals.size());
      EXPECT_EQ(c.refusal, item_.refusals[0]);
    } else {
      EXPECT_TRUE(item_.refusals.empty());
    }
    EXPECT_TRUE(Exists(installer_));
    EXPECT_EQ(!c.keyedWrong, Exists(data));
  }
  WritePrivateProfileStringW(L"Trust", L"Publishers", nullptr, settings.c_str());
}

TEST_F(GameSetupTest, AnInstallerThatFailsReportsCodeOneAndImportsNothing) {
  const auto parts = PackInstaller(MakeGame(StandardInstallReg(), ""), installer_, 100000);
  ASSERT_GE(parts.size(), 3u);
  DeleteFileW(parts.back().c_str());  // the archive now ends early: the stub exits non-zero
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 2, 0), S_OK);
  const Result result = WaitResult();
  EXPECT_EQ(result.code, GameSetupEvent::kInstallFailed);
  EXPECT_EQ(result.folder, games_);
  EXPECT_FALSE(RegistryKeyExists(regKey_));
}

TEST_F(GameSetupTest, AFailedInstallerLeavesNothingInTheGamesFolderButThePartsAndTouchesNothingAbove) {
  const auto parts = PackInstaller(MakeGame("", ""), installer_, 100000);
  ASSERT_GE(parts.size(), 3u);
  const std::string last = ReadText(parts.back());
  WriteText(parts.back(), last.substr(0, last.size() / 2));  // the installer writes, then fails
  WriteText(folder_ + L"1234_1.rar", "part");
  WriteText(games_ + L"\\Demo Game\\beside.dat", "above the game's own folder");
  WriteText(games_ + L"\\Other\\Other\\keep.dat", "another game");
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 2, 0), S_OK);
  EXPECT_EQ(WaitResult().code, GameSetupEvent::kInstallFailed);
  EXPECT_FALSE(Exists(folder_ + L"demo.exe"));
  EXPECT_FALSE(Exists(folder_ + L"data"));
  EXPECT_FALSE(Exists(folder_ + L"Demo Game"));
  EXPECT_TRUE(Exists(folder_ + L"1234_1.rar"));
  EXPECT_TRUE(Exists(games_ + L"\\Demo Game\\beside.dat"));
  EXPECT_TRUE(Exists(games_ + L"\\Other\\Other\\keep.dat"));
}

TEST_F(GameSetupTest, MissingArgumentsOrAMissingInstallerFail) {
  EXPECT_EQ(setup_.Install(L"", installer_, folder_, 1, 1, 0), E_FAIL);
  EXPECT_EQ(setup_.Install(L"1234", L"", folder_, 1, 1, 0), E_FAIL);
  EXPECT_EQ(setup_.Install(L"1234", installer_, L"", 1, 1, 0), E_FAIL);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 1, 0), S_OK);  // no such file
  const Result result = WaitResult();
  EXPECT_EQ(result.code, GameSetupEvent::kInstallFailed);
  EXPECT_EQ(result.folder, L"");
}

TEST_F(GameSetupTest, APartThatDoesNotMatchItsChecksumIsDeletedAndNeverRun) {
  const auto parts = PackInstaller(MakeGame("", ""), installer_, 100000);
  ASSERT_GE(parts.size(), 2u);
  std::vector<PartCheck> checks;
  for (const auto& part : parts) checks.push_back({part, FileMd5Hex(part)});
  checks[1].md5 = "0123456789abcdef0123456789abcdef";
  setup_.SetPartChecks(checks);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 2, 0), S_OK);
  EXPECT_EQ(WaitResult().code, GameSetupEvent::kInstallFailed);
  EXPECT_FALSE(Exists(parts[1]));
  EXPECT_TRUE(Exists(parts[0]));
  EXPECT_FALSE(Exists(folder_ + L"demo.exe"));
}

// A registry file goes in key by key: the game's own key is written, the keys it may not write
// (the user's environment behind a bare CR, the start-up list, a whole publisher's key) are left
// out with their values, and the installation still succeeds. The uninstall file obeys the same
// rule; a file that is not registry text imports nothing.
TEST_F(GameSetupTest, OnlyTheGamesOwnKeysAreImportedAndTheInstallationGoesOn) {
  const std::wstring marker = L"QorvinDeskaraTest" + std::to_wstring(GetCurrentProcessId());
  const std::string own = "[HKEY_CURRENT_USER\\" + Narrow(regKey_) + "]";
  const std::string install = "REGEDIT4\r\n" + own + "\r\n\"Path\"=\"$HOME\"\r[HKEY_CURRENT_USER\\Environment]\r\"" +
                              Narrow(marker) + "\"=\"evil\"\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"" +
                              Narrow(marker) + "\"=\"evil.exe\"\r\n";
  const std::string uninstall = "REGEDIT4\r\n[-HKEY_CURRENT_USER\\Software\\QorvinDeskaraTest]\r\n[-HKEY_CURRENT_USER\\" +
                                Narrow(regKey_) + "]\r\n";
  const std::wstring sibling = L"Software\\QorvinDeskaraTest\\" + marker + L"_sibling";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sibling.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);

  PackInstaller(MakeGame(install, uninstall), installer_, 0);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 1, 0), S_OK);
  EXPECT_EQ(WaitResult().code, GameSetupEvent::kInstalled);
  EXPECT_EQ(RegistryText(regKey_, L"Path"), folder_.substr(0, folder_.size() - 1));
  EXPECT_EQ(RegistryText(L"Environment", marker.c_str()), L"");
  EXPECT_EQ(RegistryText(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", marker.c_str()), L"");

  setup_.Uninstall(L"1234", folder_, L"Demo Game");
  EXPECT_EQ(item_.results.back().code, GameSetupEvent::kUninstalled);
  EXPECT_FALSE(RegistryKeyExists(regKey_));
  EXPECT_TRUE(RegistryKeyExists(sibling));
  RegDeleteTreeW(HKEY_CURRENT_USER, sibling.c_str());

  // Not registry text: nothing goes in, and the game is installed all the same.
  ScratchDir store{L"dstore"};
  const std::wstring folder = store.path() + L"Games\\Demo Game\\Demo Game\\";
  const std::wstring installer = store.path() + L"Download\\1234\\1234_0.exe";
  ScratchDir source{L"dsrc"};
  WriteText(source.path() + L"Demo Game\\Demo Game\\demo.exe", "game");
  WriteText(source.path() + L"Demo Game\\Demo Game\\GameReg\\game.reg.reg",
            std::string("REGEDIT4\r\n\0\0", 12) + own + "\r\n\"Path\"=\"x\"\r\n");
  PackInstaller(source.path(), installer, 0);
  item_.results.clear();
  ASSERT_EQ(setup_.Install(L"1234", installer, folder, 1, 1, 0), S_OK);
  EXPECT_EQ(WaitResult().code, GameSetupEvent::kInstalled);
  EXPECT_FALSE(RegistryKeyExists(regKey_));
}

TEST_F(GameSetupTest, CancelEndsTheInstallerAndKeepsOnlyThePartFiles) {
  MakeFolders(store_.path() + L"Download\\1234");
  CopyFileW((ModuleDir() + L"hanging_installer.exe").c_str(), installer_.c_str(), FALSE);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 2, 0), S_OK);
  PumpFor(1500);
  ASSERT_TRUE(item_.results.empty());
  WriteText(folder_ + L"1234_1.rar", "part");
  WriteText(folder_ + L"1234_P1.RAR", "patch part, other case");
  WriteText(folder_ + L"1234_0.exe", "not a kept name");
  WriteText(folder_ + L"half.dat", "written by the installer");
  WriteText(folder_ + L"sub\\more.dat", "written by the installer");
  setup_.Cancel(false);
  EXPECT_EQ(WaitResult(20000).code, GameSetupEvent::kInstallFailed);
  EXPECT_TRUE(Exists(folder_ + L"1234_1.rar"));
  EXPECT_TRUE(Exists(folder_ + L"1234_P1.RAR"));
  EXPECT_FALSE(Exists(folder_ + L"1234_0.exe"));
  EXPECT_FALSE(Exists(folder_ + L"half.dat"));
  EXPECT_FALSE(Exists(folder_ + L"sub\\more.dat"));
}

TEST_F(GameSetupTest, ACancelThatKeepsFilesLeavesWhatTheInstallerWrote) {
  MakeFolders(store_.path() + L"Download\\1234");
  CopyFileW((ModuleDir() + L"hanging_installer.exe").c_str(), installer_.c_str(), FALSE);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 2, 0), S_OK);
  PumpFor(1500);
  WriteText(folder_ + L"half.dat", "written by the installer");
  setup_.Cancel(true);
  EXPECT_EQ(WaitResult(20000).code, GameSetupEvent::kInstallFailed);
  EXPECT_TRUE(Exists(folder_ + L"half.dat"));
}

TEST_F(GameSetupTest, AnInstallerThatNeverEndsIsStoppedAtTheTimeLimit) {
  MakeFolders(store_.path() + L"Download\\1234");
  CopyFileW((ModuleDir() + L"hanging_installer.exe").c_str(), installer_.c_str(), FALSE);
  setup_.SetInstallTimeLimit(1000);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 1, 0), S_OK);
  EXPECT_EQ(WaitResult(20000).code, GameSetupEvent::kInstallFailed);
}

TEST_F(GameSetupTest, UninstallImportsTheUninstallFileAndRemovesTheFilesButNotTheParts) {
  PackInstaller(MakeGame(StandardInstallReg(), StandardUninstallReg()), installer_, 0);
  ASSERT_EQ(setup_.Install(L"1234", installer_, folder_, 1, 1, 0), S_OK);
  ASSERT_EQ(WaitResult().code, GameSetupEvent::kInstalled);
  ASSERT_TRUE(RegistryKeyExists(regKey_));
  WriteText(folder_ + L"1234_1.rar", "part");
  setup_.Uninstall(L"1234", folder_, L"Demo Game");
  ASSERT_EQ(item_.results.size(), 2u);
  EXPECT_EQ(item_.results.back().code, GameSetupEvent::kUninstalled);
  EXPECT_FALSE(RegistryKeyExists(regKey_));
  EXPECT_FALSE(Exists(folder_ + L"demo.exe"));
  EXPECT_FALSE(Exists(folder_ + L"data\\level1.dat"));
  EXPECT_FALSE(Exists(folder_ + L"Demo Game"));  // a sub-folder named like the game goes entirely
  EXPECT_TRUE(Exists(folder_ + L"1234_1.rar"));
}

TEST_F(GameSetupTest, AFolderWhosePathLacksTheGameNameIsNeverDeleted) {
  const std::wstring other = games_ + L"\\Other\\Other\\";
  WriteText(other + L"keep.dat", "x");
  setup_.Uninstall(L"1234", other, L"Demo Game");
  EXPECT_TRUE(item_.results.empty());
  EXPECT_TRUE(Exists(other + L"keep.dat"));
}
