// UninstallQorvinia.exe as a real process, from a scratch install tree whose Program folder holds
// a stand-in game box (a copy of fake_game_box.exe as the launcher and as the core, which gives
// the core a version resource). The message boxes are answered through their windows; the
// statistic goes to a local server named by the install's settings file; the temporary folder
// is a scratch folder, which the uninstaller's processes inherit.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <shlobj.h>

#include "confined_delete.h"
#include "dialog_driver.h"
#include "http_test_server.h"
#include "test_paths.h"
#include "window_finder.h"

namespace {

using qorvin::testing::HttpRequest;
using qorvin::testing::HttpTestServer;
using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;
using qorvin::testing::WriteFileBytes;
using ::testing::MatchesRegex;

constexpr DWORD kNoHangMs = 60000;
constexpr wchar_t kBoxTitle[] = L"{F2FBFC08-DE8B-4458-A23F-C56D36B770D7}";

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Process {
  PROCESS_INFORMATION info = {};
  bool Start(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    return CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info) != FALSE;
  }
  bool Ended(DWORD timeoutMs) const {
    return WaitForSingleObject(info.hProcess, timeoutMs) == WAIT_OBJECT_0;
  }
  DWORD ExitCode() const {
    DWORD code = 0xDEAD;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
  ~Process() {
    if (!info.hProcess) return;
    if (!Ended(0)) TerminateProcess(info.hProcess, 0xDEAD);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
};

class UninstallProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    store = scratch / L"Store";
    temp = scratch / L"Temp\\";
    CreateDirectoryW(temp.c_str(), nullptr);
    for (const wchar_t* folder : {L"", L"\\Games", L"\\Games\\Racer"}) {
      CreateDirectoryW((store + folder).c_str(), nullptr);
    }
    ASSERT_TRUE(WriteFileBytes(store + L"\\Games\\Racer\\racer.exe", "game"));
    LayOutInstall(scratch / L"Qorvin");
    SetVar(L"TMP", temp);
    SetVar(L"TEMP", temp);
    SetVar(L"QORVIN_DEPLOY_INI", root + L"\\Program\\Deploy.ini");
  }
  // An install tree at `at`, which becomes the install root, whose settings name the store and
  // the local statistics service.
  void LayOutInstall(const std::wstring& at) {
    root = at;
    for (const wchar_t* folder : {L"", L"\\Program", L"\\Skin", L"\\Config"}) {
      CreateDirectoryW((root + folder).c_str(), nullptr);
    }
    const std::wstring box = ModuleDir() + L"fake_game_box.exe";
    ASSERT_TRUE(CopyFileW(box.c_str(), (root + L"\\Program\\Qorvin.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(box.c_str(), (root + L"\\Program\\Lumora.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"UninstallQorvinia.exe").c_str(),
                          (root + L"\\UninstallQorvinia.exe").c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(root + L"\\Skin\\Lumora.fsp", "skin"));
    WritePrivateProfileStringW(L"Setting", L"StorePath", store.c_str(),
                               (root + L"\\Program\\MD.cfg").c_str());
    const std::wstring ini = root + L"\\Program\\Deploy.ini";
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(server.port());
    WritePrivateProfileStringW(L"Servers", L"StatServer", host.c_str(), ini.c_str());
  }
  void TearDown() override {
    for (auto& saved : saved_) {
      SetEnvironmentVariableW(saved.first.c_str(),
                              saved.second.empty() ? nullptr : saved.second.c_str());
    }
  }
  void SetVar(const std::wstring& name, const std::wstring& value) {
    wchar_t old[MAX_PATH] = {};
    GetEnvironmentVariableW(name.c_str(), old, MAX_PATH);
    saved_.push_back({name, old});
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  std::vector<HttpRequest> Statistics() const {
    std::vector<HttpRequest> found;
    for (const HttpRequest& request : server.Requests()) {
      if (request.path == "/gen_pgv_stat.fcg") found.push_back(request);
    }
    return found;
  }

  ScratchDir scratch{L"uninstproc"};
  HttpTestServer server;
  std::wstring root, store, temp;

 private:
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

TEST_F(UninstallProcessTest, CancelAtTheConfirmationLeavesEverything) {
  Process uninstaller;
  ASSERT_TRUE(uninstaller.Start(root + L"\\UninstallQorvinia.exe", L""));
  HWND box = qorvin::testing::WaitForDialog(L"提示", uninstaller.info.dwProcessId, kNoHangMs);
  ASSERT_TRUE(box) << "no confirmation";
  EXPECT_EQ(qorvin::testing::DialogStaticText(box), L"您确定要卸载Qorvin吗？");
  qorvin::testing::PressDialogButton(box, IDCANCEL);
  ASSERT_TRUE(uninstaller.Ended(kNoHangMs));
  EXPECT_EQ(uninstaller.ExitCode(), 0u);
  EXPECT_FALSE(Exists(temp + L"UninstallQorvinia.exe"));
  EXPECT_TRUE(Exists(root + L"\\Program\\Lumora.dll"));
}

TEST_F(UninstallProcessTest, BothStagesEndTheGameBoxRemoveTheInstallKeepTheGamesAndReport) {
  // A game box of another test would get message 2024 too: wait until none is left.
  for (int i = 0; i < 300 && qorvin::FindWindowByTitle(kBoxTitle); ++i) Sleep(100);
  ASSERT_FALSE(qorvin::FindWindowByTitle(kBoxTitle)) << "another game box window is open";

  // The running box holds a file of the install open: the deletes work only once it has ended.
  const std::wstring held = root + L"\\Program\\games.xml";
  Process box;
  ASSERT_TRUE(box.Start(root + L"\\Program\\Qorvin.exe", held));
  for (int i = 0; i < 300 && !qorvin::FindWindowByTitle(kBoxTitle); ++i) Sleep(100);
  ASSERT_TRUE(qorvin::FindWindowByTitle(kBoxTitle)) << "the stand-in game box did not start";

  Process first;
  ASSERT_TRUE(first.Start(root + L"\\UninstallQorvinia.exe", L""));
  HWND confirm = qorvin::testing::WaitForDialog(L"提示", first.info.dwProcessId, kNoHangMs);
  ASSERT_TRUE(confirm);
  qorvin::testing::PressDialogButton(confirm, IDOK);
  ASSERT_TRUE(first.Ended(kNoHangMs));
  EXPECT_EQ(first.ExitCode(), 0u);
  EXPECT_TRUE(Exists(temp + L"UninstallQorvinia.exe")) << "the copy in the temporary folder";

  // The elevated copy is a process of its own: its question is found by its text.
  HWND keep = nullptr;
  for (DWORD waited = 0; !keep && waited < kNoHangMs; waited += 200) {
    HWND candidate = qorvin::testing::WaitForDialog(L"提示", 0, 200);
    if (candidate && qorvin::testing::DialogStaticText(candidate) == L"是否保留游戏下载和安装文件？") {
      keep = candidate;
    }
  }
  ASSERT_TRUE(keep) << "the second stage did not ask about the games";
  EXPECT_TRUE(box.Ended(0)) << "message 2024 ended the game box before the question";
  HANDLE second = OpenProcess(SYNCHRONIZE, FALSE, qorvin::testing::WindowProcess(keep));
  qorvin::testing::PressDialogButton(keep, IDOK);
  ASSERT_TRUE(second);
  EXPECT_EQ(WaitForSingleObject(second, kNoHangMs), WAIT_OBJECT_0);
  CloseHandle(second);

  EXPECT_FALSE(Exists(root)) << "the whole install is removed";
  EXPECT_TRUE(Exists(store + L"\\Games\\Racer\\racer.exe")) << "the games are kept";
  const auto statistics = Statistics();
  ASSERT_EQ(statistics.size(), 1u);
  EXPECT_EQ(statistics[0].method, "GET");
  EXPECT_THAT(statistics[0].query, MatchesRegex("u=102&u1=0000000000000000&u2=2\\.3\\.4\\.5&rd=-?\\d+"));
}

TEST_F(UninstallProcessTest, SecondStageOnAFolderThatIsNoInstallSaysWhyAndDeletesNothing) {
  const std::wstring photos = scratch / L"Photos";
  CreateDirectoryW(photos.c_str(), nullptr);
  ASSERT_TRUE(WriteFileBytes(photos + L"\\holiday.jpg", "jpg"));
  Process second;
  ASSERT_TRUE(second.Start(root + L"\\UninstallQorvinia.exe", L"-a -path \"" + photos + L"\""));
  HWND why = qorvin::testing::WaitForDialog(L"卸载提示", second.info.dwProcessId, kNoHangMs);
  ASSERT_TRUE(why);
  EXPECT_THAT(qorvin::testing::DialogStaticText(why), ::testing::HasSubstr(photos));
  qorvin::testing::PressDialogButton(why, IDOK);
  ASSERT_TRUE(second.Ended(kNoHangMs));
  EXPECT_EQ(second.ExitCode(), 2u);
  EXPECT_TRUE(Exists(photos + L"\\holiday.jpg"));
  EXPECT_TRUE(Statistics().empty());
}

}  // namespace

TEST_F(UninstallProcessTest, ScriptedAnswersRemoveTheGamesAndReportToTheInstallsOwnService) {
  for (int i = 0; i < 300 && qorvin::FindWindowByTitle(kBoxTitle); ++i) Sleep(100);
  ASSERT_FALSE(qorvin::FindWindowByTitle(kBoxTitle)) << "another game box window is open";
  // No settings file named: the uninstaller finds the install's own Program\Deploy.ini, though
  // neither stage runs from the Program folder. Its questions are answered without boxes.
  SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", nullptr);  // TearDown restores it
  SetVar(L"QORVIN_UNINSTALL_ANSWERS", L"confirm=ok,keep=cancel");
  Process first;
  ASSERT_TRUE(first.Start(root + L"\\UninstallQorvinia.exe", L""));
  ASSERT_TRUE(first.Ended(kNoHangMs));
  EXPECT_EQ(first.ExitCode(), 0u);
  for (DWORD waited = 0; Statistics().empty() && waited < kNoHangMs; waited += 100) Sleep(100);
  const auto statistics = Statistics();
  ASSERT_EQ(statistics.size(), 1u) << "the second stage's statistic did not reach the install's service";
  EXPECT_THAT(statistics[0].query, MatchesRegex("u=102&u1=0000000000000000&u2=2\\.3\\.4\\.5&rd=-?\\d+"));
  for (DWORD waited = 0; Exists(root) && waited < kNoHangMs; waited += 100) Sleep(100);
  EXPECT_FALSE(Exists(root));
  EXPECT_FALSE(Exists(store + L"\\Games")) << "\"Cancel\" removes the games";
}

// A machine-wide install (in the program-files folder) is removed by its own uninstaller,
// started elevated in place: nothing is copied into the user's temporary folder, from where a
// user could swap the program or plant a DLL beside it before it starts.
TEST_F(UninstallProcessTest, MachineWideInstallIsRemovedByItsOwnUninstallerWithoutACopy) {
  for (int i = 0; i < 300 && qorvin::FindWindowByTitle(kBoxTitle); ++i) Sleep(100);
  wchar_t programFiles[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)));
  const std::wstring machine = std::wstring(programFiles) + L"\\QorvinTest-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(machine.c_str(), nullptr));
  LayOutInstall(machine + L"\\Qorvin");
  SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", nullptr);  // TearDown restores it
  SetVar(L"QORVIN_UNINSTALL_ANSWERS", L"confirm=ok,keep=ok");
  Process first;
  ASSERT_TRUE(first.Start(root + L"\\UninstallQorvinia.exe", L""));
  ASSERT_TRUE(first.Ended(kNoHangMs));
  EXPECT_EQ(first.ExitCode(), 0u);
  for (DWORD waited = 0; Statistics().empty() && waited < kNoHangMs; waited += 100) Sleep(100);
  EXPECT_EQ(Statistics().size(), 1u) << "the second stage did not run";
  for (DWORD waited = 0; Exists(root + L"\\Program") && waited < kNoHangMs; waited += 100) Sleep(100);
  EXPECT_FALSE(Exists(root + L"\\Program"));
  EXPECT_FALSE(Exists(root + L"\\Skin"));
  EXPECT_FALSE(Exists(temp + L"UninstallQorvinia.exe")) << "no copy in the user's temporary folder";
  EXPECT_TRUE(Exists(store + L"\\Games\\Racer\\racer.exe")) << "the games are kept";
  // The uninstaller may still be ending; its file goes at the next restart.
  for (int i = 0; i < 50 && !qorvin::DeleteFolderInside(machine, programFiles); ++i) Sleep(100);
}
