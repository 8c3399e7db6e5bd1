// The test support itself: child processes report exit codes and output, and time-outs end a
// hung child instead of hanging the test.
#include <gtest/gtest.h>

#include "child_process.h"
#include "test_paths.h"

using namespace qorvin::testing;

TEST(ChildProcess, ReportsExitCodeAndOutput) {
  const auto r = RunChild(L"cmd.exe /c echo hello& exit 7", 60000);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(7u, r.exitCode);
  EXPECT_NE(std::string::npos, r.output.find("hello"));
}

TEST(ChildProcess, KillsAChildThatOutlivesItsTimeout) {
  // A child of its own: a program that `cmd` started would outlive the killed `cmd` and keep
  // this test's output open.
  ChildProcess child;
  ASSERT_TRUE(child.Start(L"\"" + ModuleDir() + L"test_sleeper.exe\" 60000"));
  EXPECT_FALSE(child.Wait(300));
  EXPECT_FALSE(child.Running());
}

TEST(ScratchDir, IsRemovedWithWhatItHolds) {
  std::wstring path;
  {
    ScratchDir dir;
    path = dir.path();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(WriteFileBytes(dir / L"a.bin", std::string("a\0b", 3)));
    std::string back;
    ASSERT_TRUE(ReadFileBytes(dir / L"a.bin", &back));
    EXPECT_EQ(std::string("a\0b", 3), back);
  }
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
}
