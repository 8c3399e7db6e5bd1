// The uninstaller's stages run in this process against scratch install trees, with a host that
// answers the message boxes from a script and records the start of the second stage, the files
// left for the next restart and the statistic.
// The trees are laid out as the installer leaves them (Program\ with the launcher and the core,
// Skin\, Config\, the uninstaller in the root) plus whatever a case adds of the user's own.
#include <windows.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "confined_delete.h"
#include "test_paths.h"
#include "uninstaller.h"

namespace {

using qorvin::testing::MakeFolderLink;
using qorvin::testing::ScratchDir;
using qorvin::testing::WriteFileBytes;
using namespace qorvin::uninstall;
using ::testing::HasSubstr;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFile(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
  ASSERT_TRUE(WriteFileBytes(path, "x")) << "cannot write fixture file";
}

struct Prompt {
  std::wstring text;
  std::wstring caption;
};

class ScriptedHost : public Host {
 public:
  std::deque<int> answers;  // buttons chosen, in order; IDCANCEL once they run out
  std::vector<Prompt> prompts;
  std::wstring program, temp, appData;
  std::vector<std::wstring> started;  // file, parameters, folder of the second stage
  bool elevated = false;
  std::vector<std::wstring> atRestart;
  int closeCalls = 0;
  bool versionFileExisted = false;
  std::vector<std::wstring> sent;

  int Ask(const std::wstring& text, const wchar_t* caption, UINT) override {
    prompts.push_back({text, caption});
    if (answers.empty()) return IDCANCEL;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::wstring ProgramPath() override { return program; }
  std::wstring TempFolder() override { return temp; }
  std::wstring AppDataFolder() override { return appData; }
  bool StartSecondStage(const std::wstring& file, const std::wstring& parameters,
                        const std::wstring& folder, bool elevate) override {
    started = {file, parameters, folder};
    elevated = elevate;
    return true;
  }
  void DeleteAtRestart(const std::wstring& path) override { atRestart.push_back(path); }
  void CloseGameBox() override { ++closeCalls; }
  std::wstring ProductVersion(const std::wstring& file) override {
    versionFileExisted = Exists(file);
    return L"1.2.3.4";
  }
  std::wstring StatisticUrl(const std::wstring& version) override { return L"stat:" + version; }
  void SendStatistic(const std::wstring& url) override { sent.push_back(url); }
};

// One scratch machine: an install root, a store folder, the application-data folder and a
// temporary folder, all below one scratch folder.
class UninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch / L"Qorvin";
    appData = scratch / L"AppData";
    host.temp = scratch / L"Temp\\";
    host.appData = appData;
    CreateDirectoryW(host.temp.c_str(), nullptr);
    LayOutInstall(root);
    MakeFile(appData + L"\\Qorvinia\\Config\\games.xml");
  }

  // An install tree as the installer leaves it, at `at`, which becomes the install root.
  void LayOutInstall(const std::wstring& at) {
    root = at;
    host.program = root + L"\\UninstallQorvinia.exe";
    for (const wchar_t* file : {L"Program\\Qorvin.exe", L"Program\\Lumora.dll",
                                L"Program\\zkdata.dll", L"Program\\MD.cfg", L"Skin\\Lumora.fsp",
                                L"Config\\Hall\\HallList.xml", L"UninstallQorvinia.exe"}) {
      MakeFile(root + L"\\" + file);
    }
  }

  void SetStorePath(const std::wstring& store) {
    WritePrivateProfileStringW(L"Setting", L"StorePath", store.c_str(),
                               (root + L"\\Program\\MD.cfg").c_str());
  }

  // A store folder with a game of each hall.
  void MakeStore(const std::wstring& store) {
    for (const wchar_t* file : {L"Games\\Racer\\Racer\\racer.exe", L"Download\\42\\42_0.exe",
                                L"FlashGame\\Jumper.swf", L"Emu\\nes\\emu.exe"}) {
      MakeFile(store + L"\\" + file);
    }
    SetStorePath(store);
  }

  int Second(const std::wstring& switches) {
    return RunUninstaller(host, (L"\"" + host.temp + L"UninstallQorvinia.exe\" " + switches).c_str());
  }
  int SecondAt(const std::wstring& installRoot, const wchar_t* stageSwitch = L"-r") {
    return Second(std::wstring(stageSwitch) + L" -path \"" + installRoot + L"\"");
  }

  ScratchDir scratch{L"uninst"};
  std::wstring root, appData;
  ScriptedHost host;
};

TEST(UninstallArguments, StageSwitchesAndInstallRootAreTakenAsWholeArguments) {
  struct Case {
    const wchar_t* commandLine;
    bool second;
    const wchar_t* root;  // null: none given
  } cases[] = {
      {L"u.exe", false, nullptr},
      {L"u.exe -r", true, nullptr},
      {L"u.exe -R -path C:\\Q", true, L"C:\\Q"},
      {L"u.exe -a", true, nullptr},
      {L"u.exe -A -path \"C:\\Program Files\\Q\"", true, L"C:\\Program Files\\Q"},
      {L"u.exe -rr -x", false, nullptr},
      {L"u.exe -path", false, nullptr},  // nothing follows: no root
      {L"u.exe -path -r", false, L"-r"},  // the argument after -path is the root, whatever it is
  };
  for (const Case& c : cases) {
    const Arguments arguments = ParseArguments(c.commandLine);
    EXPECT_EQ(arguments.secondStage, c.second) << c.commandLine;
    EXPECT_EQ(arguments.hasRoot, c.root != nullptr) << c.commandLine;
    if (c.root) {
      EXPECT_EQ(arguments.root, c.root);
    }
  }
  const std::wstring longRoot = L"C:\\" + std::wstring(300, L'a');
  EXPECT_EQ(ParseArguments((L"u.exe -r -path " + longRoot).c_str()).root, longRoot.substr(0, 259));
  EXPECT_EQ(TextAfterProgram(L"\"C:\\a b\\u.exe\"  -x \"y z\""), L"-x \"y z\"");
  EXPECT_EQ(TextAfterProgram(L"u.exe"), L"");
}

TEST_F(UninstallerTest, CancelAtTheConfirmationDoesNothing) {
  host.answers = {IDCANCEL};
  EXPECT_EQ(RunUninstaller(host, (L"\"" + host.program + L"\"").c_str()), kExitDone);
  ASSERT_EQ(host.prompts.size(), 1u);
  EXPECT_EQ(host.prompts[0].text, L"您确定要卸载Qorvin吗？");
  EXPECT_EQ(host.prompts[0].caption, L"提示");
  EXPECT_FALSE(Exists(host.temp + L"UninstallQorvinia.exe"));
  EXPECT_TRUE(host.started.empty());
  EXPECT_TRUE(Exists(root + L"\\Program\\Lumora.dll"));
}

// A per-user install is the user's own: its second stage runs as the user, from a copy.
TEST_F(UninstallerTest, FirstStageOfAPerUserInstallStartsItsCopyWithoutElevation) {
  host.answers = {IDOK};
  EXPECT_EQ(RunUninstaller(host, (L"\"" + host.program + L"\" /quiet").c_str()), kExitDone);
  EXPECT_TRUE(Exists(host.temp + L"UninstallQorvinia.exe"));
  ASSERT_EQ(host.started.size(), 3u);
  EXPECT_FALSE(host.elevated);
  EXPECT_EQ(host.started[0], host.temp + L"UninstallQorvinia.exe");
  EXPECT_EQ(host.started[1], L"/quiet -r -path \"" + root + L"\"");
  EXPECT_EQ(host.started[2], host.temp);
  // The parameters bring the copy to the second stage with this root.
  const Arguments arguments = ParseArguments((L"x.exe " + host.started[1]).c_str());
  EXPECT_TRUE(arguments.secondStage);
  EXPECT_EQ(arguments.root, root);
}

std::wstring ProgramFiles() {
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder);
  return folder;
}

// A scratch folder inside the program-files folder, removed again afterwards.
struct ProgramFilesFolder {
  std::wstring path = ProgramFiles() + L"\\QorvinTest-" + std::to_wstring(GetCurrentProcessId());
  ProgramFilesFolder() { CreateDirectoryW(path.c_str(), nullptr); }
  ~ProgramFilesFolder() { qorvin::DeleteFolderInside(path, ProgramFiles()); }
};

TEST(UninstallMachineWide, OnlyInstallsInsideProgramFilesAreMachineWide) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  wchar_t profile[MAX_PATH] = {};
  GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  const std::wstring yes[] = {ProgramFiles() + L"\\Qorvin", ProgramFiles() + L"\\Maker\\Qorvin\\",
                              ProgramFiles() + L"/Qorvin", ProgramFiles() + L"\\X\\..\\Qorvin"};
  const std::wstring no[] = {ProgramFiles(), std::wstring(profile) + L"\\Qorvin",
                             std::wstring(windows) + L"\\Qorvin", L"D:\\Qorvin",
                             ProgramFiles() + L"\\..\\Qorvin"};
  for (const std::wstring& root : yes) EXPECT_TRUE(IsMachineWideInstall(root)) << std::string(root.begin(), root.end());
  for (const std::wstring& root : no) EXPECT_FALSE(IsMachineWideInstall(root)) << std::string(root.begin(), root.end());
}

// A machine-wide install needs an administrator: the second stage is the install's own
// uninstaller, elevated in place (a folder only administrators can write); nothing is copied to
// the user's temporary folder. Running as the second stage, it leaves itself and the root for
// the next restart.
TEST_F(UninstallerTest, MachineWideInstallIsRemovedByItsOwnUninstallerElevatedInPlace) {
  ProgramFilesFolder machine;
  LayOutInstall(machine.path + L"\\Qorvin");
  host.answers = {IDOK};
  EXPECT_EQ(RunUninstaller(host, (L"\"" + host.program + L"\"").c_str()), kExitDone);
  EXPECT_FALSE(Exists(host.temp + L"UninstallQorvinia.exe"));
  ASSERT_EQ(host.started.size(), 3u);
  EXPECT_TRUE(host.elevated);
  EXPECT_EQ(host.started[0], host.program);
  EXPECT_EQ(host.started[1], L" -r -path \"" + root + L"\"");
  EXPECT_EQ(host.started[2], root);

  EXPECT_EQ(Second(host.started[1]), kExitDone);
  EXPECT_FALSE(Exists(root + L"\\Program"));
  EXPECT_FALSE(Exists(root + L"\\Skin"));
  EXPECT_EQ(host.atRestart, (std::vector<std::wstring>{host.program, root}));
  EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(UninstallerTest, FailedCopyIntoTheTemporaryFolderShowsTheErrorAndExitsWithOne) {
  // A folder of the copy's name makes the copy fail.
  ASSERT_TRUE(CreateDirectoryW((host.temp + L"UninstallQorvinia.exe").c_str(), nullptr));
  host.answers = {IDOK, IDOK};
  EXPECT_EQ(RunUninstaller(host, (L"\"" + host.program + L"\"").c_str()), kExitCopyFailed);
  ASSERT_EQ(host.prompts.size(), 2u);
  EXPECT_THAT(host.prompts[1].text, ::testing::StartsWith(L"卸载失败("));
  EXPECT_THAT(host.prompts[1].text, ::testing::EndsWith(L")，请稍后重试！"));
  EXPECT_NE(host.prompts[1].text, L"卸载失败(0)，请稍后重试！");
  EXPECT_EQ(host.prompts[1].caption, L"卸载提示");
  EXPECT_TRUE(host.started.empty());
}

TEST_F(UninstallerTest, DriveRootIsLeftAloneWithoutAQuestion) {
  EXPECT_EQ(Second(L"-r -path C:\\"), kExitDone);
  EXPECT_TRUE(host.prompts.empty());
  EXPECT_EQ(host.closeCalls, 0);
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(UninstallerTest, StorePathThatDoesNotExistRemovesTheWholeRootAndKeepsAppData) {
  SetStorePath(scratch / L"NoSuchStore");
  EXPECT_EQ(SecondAt(root), kExitDone);
  EXPECT_TRUE(host.prompts.empty());  // nothing to ask about
  EXPECT_EQ(host.closeCalls, 1);
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(appData + L"\\Qorvinia\\Config\\games.xml"));
  EXPECT_TRUE(host.versionFileExisted) << "the version is read before the deletes";
  EXPECT_EQ(host.sent, std::vector<std::wstring>{L"stat:1.2.3.4"});
}

TEST_F(UninstallerTest, KeepingAStoreInsideTheRootRemovesEverythingButTheGames) {
  const std::wstring store = root + L"\\Program\\GameStore";
  MakeStore(store);
  host.answers = {IDOK};
  EXPECT_EQ(SecondAt(root), kExitDone);
  ASSERT_EQ(host.prompts.size(), 1u);
  EXPECT_EQ(host.prompts[0].text, L"是否保留游戏下载和安装文件？");
  EXPECT_EQ(host.prompts[0].caption, L"提示");
  EXPECT_TRUE(Exists(store + L"\\Games\\Racer\\Racer\\racer.exe"));
  EXPECT_TRUE(Exists(store + L"\\Download\\42\\42_0.exe"));
  EXPECT_FALSE(Exists(root + L"\\Program\\Lumora.dll"));
  EXPECT_FALSE(Exists(root + L"\\Skin"));
  EXPECT_FALSE(Exists(root + L"\\Config"));
  EXPECT_FALSE(Exists(root + L"\\UninstallQorvinia.exe"));
  EXPECT_TRUE(Exists(root));  // still holds the games
  EXPECT_TRUE(Exists(appData + L"\\Qorvinia\\Config\\games.xml"));
  EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(UninstallerTest, CancelDeletesRootGamesAndAppDataButNotTheUsersFiles) {
  const std::wstring store = scratch / L"Store";
  MakeStore(store);
  MakeFile(store + L"\\my notes.txt");  // the user's own, beside the games
  host.answers = {IDCANCEL};
  EXPECT_EQ(SecondAt(root, L"-A"), kExitDone);  // "-A" works like "-r"
  EXPECT_EQ(host.prompts.size(), 1u);
  EXPECT_FALSE(Exists(root));
  for (const wchar_t* folder : {L"\\Games", L"\\Download", L"\\FlashGame", L"\\Emu"}) {
    EXPECT_FALSE(Exists(store + folder)) << folder;
  }
  EXPECT_TRUE(Exists(store + L"\\my notes.txt"));
  EXPECT_FALSE(Exists(appData + L"\\Qorvinia"));
  EXPECT_TRUE(Exists(appData));
  EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(UninstallerTest, CancelWithTheStoreInsideTheRootRemovesTheRootToo) {
  MakeStore(root + L"\\Store");
  host.answers = {IDCANCEL};
  EXPECT_EQ(SecondAt(root), kExitDone);
  EXPECT_FALSE(Exists(root));
}

// The trees that must not lose anything of the user's.
TEST_F(UninstallerTest, FolderThatIsNotAnInstallIsRefusedWithAReason) {
  const std::wstring photos = scratch / L"Photos";
  MakeFile(photos + L"\\Program\\holiday.jpg");  // a Program folder, but not ours
  MakeFile(photos + L"\\Skin\\face.png");
  EXPECT_EQ(SecondAt(photos), kExitNotAnInstall);
  ASSERT_EQ(host.prompts.size(), 1u);
  EXPECT_THAT(host.prompts[0].text, HasSubstr(photos));
  EXPECT_EQ(host.prompts[0].caption, L"卸载提示");
  EXPECT_EQ(host.closeCalls, 0);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(Exists(photos + L"\\Program\\holiday.jpg"));
  EXPECT_TRUE(Exists(photos + L"\\Skin\\face.png"));
}

TEST_F(UninstallerTest, ProtectedFoldersAreRefusedHoweverTheyAreNamed) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  wchar_t profile[MAX_PATH] = {};
  GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  const std::wstring names[] = {windows, std::wstring(windows) + L"\\.\\", profile,
                                std::wstring(profile) + L"\\..", L"C:\\.\\.\\"};
  for (const std::wstring& name : names) {
    host.prompts.clear();
    EXPECT_EQ(SecondAt(name), kExitNotAnInstall) << std::string(name.begin(), name.end());
    EXPECT_EQ(host.prompts.size(), 1u);
  }
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(UninstallerTest, UsersOwnFilesInTheRootStayAndSoDoesTheRoot) {
  MakeFile(root + L"\\Saves\\slot1.sav");
  MakeFile(root + L"\\readme-mine.txt");
  EXPECT_EQ(SecondAt(root), kExitDone);
  EXPECT_FALSE(Exists(root + L"\\Program"));
  EXPECT_TRUE(Exists(root + L"\\Saves\\slot1.sav"));
  EXPECT_TRUE(Exists(root + L"\\readme-mine.txt"));
}

TEST_F(UninstallerTest, StoreFolderThatIsProtectedKeepsEverything) {
  // The store names the profile: its "Games" may well be the user's, not ours.
  wchar_t profile[MAX_PATH] = {};
  GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  SetStorePath(profile);
  host.answers = {IDCANCEL};
  EXPECT_EQ(SecondAt(root), kExitDone);
  EXPECT_TRUE(Exists(profile));
  EXPECT_FALSE(Exists(root));
}

// A store inside the Windows folder or inside another program's folder keeps its "Download" and
// "Games": they belong to the system or to that program. A store inside the install's own
// program-files folder is the install's.
TEST_F(UninstallerTest, StoreInsideASystemOrAnotherProgramsFolderKeepsEverything) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  ProgramFilesFolder machine;
  const std::wstring inWindows = std::wstring(windows) + L"\\QorvinTest-" + std::to_wstring(GetCurrentProcessId());
  struct Case {
    std::wstring store;
    bool removed;
  } cases[] = {
      {inWindows + L"\\Store", false},
      {machine.path + L"\\OtherProgram", false},
      {ProgramFiles() + L"\\Common Files\\QorvinTest-" + std::to_wstring(GetCurrentProcessId()), false},
      {machine.path + L"\\Qorvin\\Store", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.store.begin(), c.store.end()));
    LayOutInstall(machine.path + L"\\Qorvin");
    MakeFile(c.store + L"\\Download\\42\\42_0.exe");
    MakeFile(c.store + L"\\Games\\Racer\\Racer\\racer.exe");
    SetStorePath(c.store);
    host.answers = {IDCANCEL};
    EXPECT_EQ(SecondAt(root), kExitDone);
    EXPECT_FALSE(Exists(root + L"\\Program"));
    EXPECT_EQ(!c.removed, Exists(c.store + L"\\Download\\42\\42_0.exe"));
    EXPECT_EQ(!c.removed, Exists(c.store + L"\\Games\\Racer\\Racer\\racer.exe"));
  }
  // The test's own leftovers: inside the Windows folder nothing may be deleted by the shared
  // delete, so they go one by one.
  for (const wchar_t* path : {L"\\Store\\Download\\42\\42_0.exe", L"\\Store\\Games\\Racer\\Racer\\racer.exe"}) {
    DeleteFileW((inWindows + path).c_str());
  }
  for (const wchar_t* path : {L"\\Store\\Download\\42", L"\\Store\\Download", L"\\Store\\Games\\Racer\\Racer",
                              L"\\Store\\Games\\Racer", L"\\Store\\Games", L"\\Store", L""}) {
    RemoveDirectoryW((inWindows + path).c_str());
  }
  qorvin::DeleteFolderInside(cases[2].store, ProgramFiles() + L"\\Common Files");
}

TEST_F(UninstallerTest, LinkInsideTheInstallIsRemovedWithoutTouchingWhatItPointsAt) {
  const std::wstring outside = scratch / L"Documents";
  MakeFile(outside + L"\\thesis.doc");
  if (!MakeFolderLink(root + L"\\Program\\docs", outside)) {
    GTEST_SKIP() << "this platform makes no folder links";
  }
  ASSERT_TRUE(Exists(root + L"\\Program\\docs\\thesis.doc"));
  EXPECT_EQ(SecondAt(root), kExitDone);
  EXPECT_TRUE(Exists(outside + L"\\thesis.doc"));
  EXPECT_FALSE(Exists(root + L"\\Program\\Lumora.dll"));
}

TEST_F(UninstallerTest, InstallRootThatIsALinkIsRefused) {
  const std::wstring linked = scratch / L"LinkedRoot";
  if (!MakeFolderLink(linked, root)) GTEST_SKIP() << "this platform makes no folder links";
  EXPECT_EQ(SecondAt(linked), kExitNotAnInstall) << "a link is not recognisably an install";
  EXPECT_TRUE(Exists(root + L"\\Program\\Lumora.dll"));
}

}  // namespace
