// Whole-file reads stop at their bound, and an atomic write that fails at any step leaves the
// old file as it was and no temporary file behind.
#include <windows.h>

#include <gtest/gtest.h>

#include "test_paths.h"
#include "whole_file.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

DWORD FailingReplace(const wchar_t*, const wchar_t*) { return ERROR_DISK_FULL; }

size_t FilesIn(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return n;
}

}  // namespace

TEST(WholeFile, ReadsUpToItsBoundOnly) {
  ScratchDir dir(L"wf");
  ASSERT_TRUE(WriteFileBytes(dir / L"a", "0123456789"));
  std::string bytes;
  EXPECT_EQ(ReadWholeFile((dir / L"a").c_str(), 10, &bytes), 0u);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(ReadWholeFile((dir / L"a").c_str(), 9, &bytes), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadWholeFile((dir / L"none").c_str(), 9, &bytes), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(WholeFile, AtomicWriteReplacesOrLeavesTheOldFileAlone) {
  ScratchDir dir(L"wf");
  const std::wstring path = dir / L"lib.xml";
  ASSERT_EQ(WriteWholeFileAtomically(path.c_str(), "old", 3), 0u);
  ASSERT_EQ(WriteWholeFileAtomically(path.c_str(), "newer", 5), 0u);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "newer");

  // The move fails after the temporary file was written in full.
  const ReplaceFileHook previous = SetReplaceFileHook(FailingReplace);
  EXPECT_EQ(WriteWholeFileAtomically(path.c_str(), "lost", 4), static_cast<DWORD>(ERROR_DISK_FULL));
  SetReplaceFileHook(previous);
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "newer");
  EXPECT_EQ(FilesIn(dir.path()), 1u);

  // A read-only target is not replaced.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(WriteWholeFileAtomically(path.c_str(), "lost", 4), 0u);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "newer");
  EXPECT_EQ(FilesIn(dir.path()), 1u);

  // A folder that does not exist.
  EXPECT_NE(WriteWholeFileAtomically((dir / L"no\\lib.xml").c_str(), "x", 1), 0u);
}
