// Path rules for outside data: tables of names that stay below their base and names that would
// leave it or name a device, containment of whole folders, and the full form paths are compared in.
#include <windows.h>

#include <gtest/gtest.h>

#include "confined_path.h"

using namespace qorvin;

// Device names count only as whole components: com10 lies past COM1 to COM9, and console.txt and
// nullable merely start with CON and NUL. Dots inside a name are fine.
TEST(ConfinedPath, RelativeNamesThatStayBelowTheirBase) {
  for (const wchar_t* good : {L"a.dll", L"Program\\Lumora.dll", L"Skin/Lumora/x.js", L"a..b",
                              L"console.txt", L"com10", L"nullable\\x"}) {
    EXPECT_TRUE(IsConfinedRelativePath(good)) << good;
  }
  // Refused are empty, rooted, drive-qualified or UNC names, any . or .. component, empty
  // components, and a trailing separator, dot or space. Also refused are stream colons, wildcards,
  // control characters, and device names, even with an extension or below a folder.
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
  // Refused are drive-relative forms like C:Games, a .. that climbs above the root, a device
  // component, a stream, and a drive that is not a letter.
  for (const wchar_t* bad : {L"", L"Games\\a", L"\\Games", L"C:", L"C:Games", L"\\\\srv\\s\\a",
                             L"\\\\?\\C:\\a", L"C:\\a\\..\\..\\Windows", L"C:\\a\\nul",
                             L"C:\\a:alt", L"1:\\a"}) {
    EXPECT_FALSE(IsPlainFullPath(bad)) << bad;
  }
  EXPECT_TRUE(IsPathInside(L"C:\\Root\\Program\\a.dll", L"C:\\Root\\"));
  EXPECT_TRUE(IsPathInside(L"c:/root/program", L"C:\\ROOT"));
  // Containment is strict: the folder itself is not inside it, and Rooted is not under Root
  // because whole components are compared.
  EXPECT_FALSE(IsPathInside(L"C:\\Root", L"C:\\Root\\"));
  EXPECT_FALSE(IsPathInside(L"C:\\Rooted\\a", L"C:\\Root"));
  EXPECT_FALSE(IsPathInside(L"C:\\Root\\..\\Windows\\a", L"C:\\Root"));
  EXPECT_FALSE(IsPathInside(L"D:\\Root\\a", L"C:\\Root"));
  EXPECT_TRUE(SamePath(L"C:\\A\\b\\", L"c:/a/B"));
  EXPECT_FALSE(SamePath(L"C:\\A\\b", L"C:\\A"));
}

// Unlike IsPathInside, the folder itself counts and a drive root holds its whole drive. A .. is
// resolved before comparing, and the UNC path here is not inside.
TEST(ConfinedPath, SameOrInsideComparesWholeFolders) {
  struct Case {
    const wchar_t* path;
    const wchar_t* folder;
    bool sameOrInside;
  } cases[] = {
      {L"C:\\a\\b", L"C:\\A", true},
      {L"C:\\a", L"c:\\a\\", true},
      {L"C:\\ab", L"C:\\a", false},
      {L"C:\\ab", L"C:\\", true},
      {L"C:\\", L"C:\\", true},
      {L"C:\\a", L"C:\\a\\b", false},
      {L"C:\\a\\..\\b", L"C:\\a", false},
      {L"\\\\srv\\s\\a", L"\\\\srv\\s", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPathSameOrInside(c.path, c.folder), c.sameOrInside) << c.path << L" in " << c.folder;
  }
}

TEST(ConfinedPath, NormalizeFolderGivesTheFullFormWithoutTrailingSeparators) {
  EXPECT_EQ(NormalizeFolder(L"C:\\x\\y\\..\\z\\\\"), L"C:\\x\\z");
  EXPECT_EQ(NormalizeFolder(L"C:/x/./y/"), L"C:\\x\\y");
  EXPECT_EQ(NormalizeFolder(L"\\\\?\\C:\\x\\"), L"C:\\x");
  EXPECT_EQ(NormalizeFolder(L"C:\\"), L"C:\\");
  EXPECT_EQ(NormalizeFolder(L""), L"");
  // A relative folder resolves against the process's current directory, so both forms must give
  // the same result.
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  EXPECT_EQ(NormalizeFolder(L"sub"), NormalizeFolder(std::wstring(current) + L"\\sub"));
}
