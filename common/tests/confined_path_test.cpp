// Path rules for outside data: tables of names that stay below their base and names that would
// leave it or name a device, and the confined delete refusing roots, outside folders and links.
#include <windows.h>

#include <gtest/gtest.h>

#include "confined_path.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

TEST(ConfinedPath, RelativeNamesThatStayBelowTheirBase) {
  for (const wchar_t* good : {L"a.dll", L"Program\\Lumora.dll", L"Skin/Lumora/x.js", L"a..b",
                              L"console.txt", L"com10", L"nullable\\x"}) {
    EXPECT_TRUE(IsConfinedRelativePath(good)) << good;
  }
  for (const wchar_t* bad :
       {L"", L"\\a", L"/a", L"C:\\a", L"C:a", L"..\\a", L"a\\..\\..\\b", L"a/../b", L".\\a",
        L"a\\\\b", L"a\\", L"a.", L"a ", L"...", L"a:stream", L"a::$DATA", L"a*b", L"a?",
        L"CON", L"con.txt", L"x\\nul", L"AUX.dll", L"COM1", L"lpt9.log", L"CONIN$", L"a\tb",
        L"\\\\server\\share\\a", L"\\\\?\\C:\\a"}) {
    EXPECT_FALSE(IsConfinedRelativePath(bad)) << bad;
  }
}

TEST(ConfinedPath, FullPathsAndContainment) {
  EXPECT_TRUE(IsPlainFullPath(L"C:\\Games\\Qorvin\\Program\\Lumora.dll"));
  EXPECT_TRUE(IsPlainFullPath(L"c:/x/"));
  EXPECT_TRUE(IsPlainFullPath(L"C:\\"));
  for (const wchar_t* bad : {L"", L"Games\\a", L"\\Games", L"C:", L"C:Games", L"\\\\srv\\s\\a",
                             L"\\\\?\\C:\\a", L"C:\\a\\..\\..\\Windows", L"C:\\a\\nul",
                             L"C:\\a:alt", L"1:\\a"}) {
    EXPECT_FALSE(IsPlainFullPath(bad)) << bad;
  }
  EXPECT_TRUE(IsPathInside(L"C:\\Root\\Program\\a.dll", L"C:\\Root\\"));
  EXPECT_TRUE(IsPathInside(L"c:/root/program", L"C:\\ROOT"));
  EXPECT_FALSE(IsPathInside(L"C:\\Root", L"C:\\Root\\"));
  EXPECT_FALSE(IsPathInside(L"C:\\Rooted\\a", L"C:\\Root"));
  EXPECT_FALSE(IsPathInside(L"C:\\Root\\..\\Windows\\a", L"C:\\Root"));
  EXPECT_FALSE(IsPathInside(L"D:\\Root\\a", L"C:\\Root"));
  EXPECT_TRUE(SamePath(L"C:\\A\\b\\", L"c:/a/B"));
  EXPECT_FALSE(SamePath(L"C:\\A\\b", L"C:\\A"));
}

TEST(ConfinedPath, DeletesOnlyARealFolderInsideItsParent) {
  ScratchDir dir(L"cpd");
  const std::wstring parent = dir.path() + L"parent";
  const std::wstring target = parent + L"\\Unpack";
  const std::wstring outside = dir.path() + L"outside";
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((target + L"\\sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(target + L"\\sub\\a.txt", "a"));
  ASSERT_TRUE(WriteFileBytes(target + L"\\ro.txt", "r"));
  SetFileAttributesW((target + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(WriteFileBytes(outside + L"\\keep.txt", "k"));

  // Refused: the parent itself, a folder beside it, a drive root, a relative path, a file.
  EXPECT_FALSE(DeleteFolderInside(parent, parent));
  EXPECT_FALSE(DeleteFolderInside(outside, parent));
  EXPECT_FALSE(DeleteFolderInside(L"C:\\", parent));
  EXPECT_FALSE(DeleteFolderInside(L"C:\\", L"C:\\"));
  EXPECT_FALSE(DeleteFolderInside(L"Unpack", parent));
  EXPECT_FALSE(DeleteFolderInside(parent + L"\\..\\outside", parent));
  ASSERT_TRUE(WriteFileBytes(parent + L"\\file", "f"));
  EXPECT_FALSE(DeleteFolderInside(parent + L"\\file", parent));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((outside + L"\\keep.txt").c_str()));

  EXPECT_TRUE(DeleteFolderInside(target + L"\\", parent));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(target.c_str()));
  EXPECT_TRUE(DeleteFolderInside(target, parent));  // already gone
}
