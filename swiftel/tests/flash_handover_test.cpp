// The hand-over between starts of the flash game window program, with real QorvinPlay.exe
// processes: an install tree in a scratch folder holds the launcher, the UI engine and a test
// skin that prints the flash hall component's events; the component itself is the build's
// Swiftel.dll, registered by the test fixture. Also the sender's reading of the game id against the component's.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "child_process.h"
#include "flash_command_line.h"
#include "flash_window_handover.h"
#include "test_paths.h"

namespace {

using qorvin::testing::ChildProcess;
using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 60000) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FlashHandOver, TheSenderReadsTheGameIdAsTheWindowDoes) {
  for (const wchar_t* line : {L"QorvinPlay.exe -gameid 12 -starttype mgr",
                              L"QorvinPlay.exe -GAMEID 12 -gameid 34",           // the last one counts
                              L"QorvinPlay.exe -gamename -gameid -gameid 56",    // a value that looks like an option
                              L"QorvinPlay.exe -movie x -gameid 78",
                              L"QorvinPlay.exe \"-gameid\" \"9 9\"",
                              L"QorvinPlay.exe -gameid",                         // no value
                              L"QorvinPlay.exe -starttype -gameid",
                              L""}) {
    qorvin::flash::FlashCommandLine window;
    window.Read(qorvin::flash::SplitCommandLine(line));
    EXPECT_EQ(qorvin::FlashGameIdOf(line), window.gameId) << line;
  }
}

class FlashHandOverProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW((root_ / L"Program").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root_ / L"Skin").c_str(), nullptr));
    for (const wchar_t* file : {L"QorvinPlay.exe", L"Velum.dll"})
      ASSERT_TRUE(CopyFileW((ModuleDir() + file).c_str(), (root_ / L"Program\\" + file).c_str(), FALSE)) << file;
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"handover_test_skin.fsp").c_str(), (root_ / L"Skin\\FlashGame.fsp").c_str(),
                          FALSE));
  }

  std::wstring Play(const std::wstring& arguments) const {
    return L"\"" + root_ / L"Program\\QorvinPlay.exe" + L"\" " + arguments;
  }
  // Game ids of this run only, so that no other window on the desktop can match.
  std::wstring GameId(int n) const { return std::to_wstring(GetCurrentProcessId()) + std::to_wstring(n); }
  static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

  ScratchDir root_{L"handover"};
};

TEST_F(FlashHandOverProcesses, ASecondStartOfTheSameGameHandsOverAndAnotherGameGetsItsOwnWindow) {
  const std::wstring game = GameId(1), other = GameId(2);
  ChildProcess first;
  ASSERT_TRUE(first.Start(Play(L"-gameid " + game + L" -starttype mgr"), nullptr, true));
  ASSERT_TRUE(WaitUntil([&] { return qorvin::FindFlashWindowOfGame(game) != nullptr || !first.Running(); }));
  HWND firstWindow = qorvin::FindFlashWindowOfGame(game);
  ASSERT_NE(firstWindow, nullptr) << "the first window never showed its game";

  // The same game again: handed over, the second process ends at once without a window.
  ChildProcess second;
  ASSERT_TRUE(second.Start(Play(L"-GameId " + game + L" -starttype fromlink"), nullptr, true));
  ASSERT_TRUE(second.Wait(30000));
  EXPECT_EQ(second.ExitCode(), 1u);
  EXPECT_EQ(second.Output().find("handover:"), std::string::npos) << second.Output();
  EXPECT_TRUE(first.Running());

  // Another game: a window of its own beside the first.
  ChildProcess third;
  ASSERT_TRUE(third.Start(Play(L"-gameid " + other), nullptr, true));
  ASSERT_TRUE(WaitUntil([&] { return qorvin::FindFlashWindowOfGame(other) != nullptr || !third.Running(); }));
  HWND thirdWindow = qorvin::FindFlashWindowOfGame(other);
  ASSERT_NE(thirdWindow, nullptr) << "the other game did not get its own window";
  EXPECT_NE(thirdWindow, firstWindow);
  EXPECT_EQ(qorvin::FindFlashWindowOfGame(game), firstWindow);

  // A command line for yet another game handed to a running window changes its game: it is
  // found by its new game only, and (this test skin) ends on the "Refresh" it raises.
  const std::wstring moved = GameId(3);
  ASSERT_TRUE(qorvin::HandCommandLineTo(thirdWindow, (L"QorvinPlay.exe -gameid " + moved).c_str()));
  ASSERT_TRUE(third.Wait(30000));
  EXPECT_EQ(third.ExitCode(), 0u) << third.Output();
  ASSERT_TRUE(qorvin::HandCommandLineTo(firstWindow, (L"QorvinPlay.exe -gameid " + moved).c_str()));
  ASSERT_TRUE(first.Wait(30000));
  EXPECT_EQ(first.ExitCode(), 0u) << first.Output();
  EXPECT_EQ(qorvin::FindFlashWindowOfGame(game), nullptr);

  const std::string out = first.Output();
  EXPECT_EQ(Count(out, "handover: event BringToFront game " + Narrow(game) + " starttype mgr"), 1u) << out;
  EXPECT_EQ(Count(out, "handover: event BringToFront game " + Narrow(game) + " starttype fromlink"), 1u) << out;
  EXPECT_EQ(Count(out, "handover: event Refresh game " + Narrow(moved)), 1u) << out;
  const std::string thirdOut = third.Output();
  EXPECT_EQ(Count(thirdOut, "handover: event BringToFront"), 1u) << thirdOut;
  EXPECT_EQ(thirdOut.find("game " + Narrow(game)), std::string::npos) << thirdOut;
}

}  // namespace
