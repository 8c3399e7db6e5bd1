// The confined delete: which folders may go as part of a boundary and which are protected
// however they are named (tables), and deletes on scratch trees: a real folder inside its
// boundary goes with its read-only files, a link inside is removed without entering it, a link on
// the way or a folder to keep stops the delete, and a contents delete keeps the files it is told.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "confined_delete.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFile(const std::wstring& path) {
  SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
  ASSERT_TRUE(WriteFileBytes(path, "x")) << "cannot write fixture file";
}

std::wstring TempFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, path);
  return path;
}

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

TEST(ConfinedDelete, OnlyFoldersStrictlyInsideAnOrdinaryBoundaryMayGo) {
  struct Case {
    std::wstring path;
    std::wstring boundary;
    bool allowed;
  } cases[] = {
      {L"C:\\store\\Games\\a", L"C:\\store\\Games", true},
      {L"C:\\store\\Games\\a\\b\\", L"C:\\store\\Games\\", true},
      {L"c:\\STORE\\games\\a", L"C:\\store\\Games", true},
      {L"C:/store/Games/a/./b", L"C:\\store\\Games", true},
      {L"C:\\store\\Games", L"C:\\store\\Games", false},
      {L"C:\\store\\Games2\\a", L"C:\\store\\Games", false},
      {L"C:\\store\\Games\\..\\Windows", L"C:\\store\\Games", false},
      {L"C:\\store\\Games\\a\\..\\..\\x", L"C:\\store\\Games", false},
      {L"C:\\", L"C:\\", false},
      {L"C:\\Windows", L"C:\\", false},
      {L"C:\\qorvin-scratch", L"C:\\", false},  // a drive root is no boundary
      {L"", L"C:\\store", false},
      {L"Unpack", L"C:\\store", false},
      {L"\\\\server\\share\\a\\b", L"\\\\server\\share\\a", false},
      // A boundary inside the Windows folder holds nothing that may go (a store set there).
      {ShellFolder(CSIDL_WINDOWS) + L"\\X\\Download\\1234", ShellFolder(CSIDL_WINDOWS) + L"\\X\\Download", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayDeleteInside(c.path, c.boundary), c.allowed) << c.path << L" in " << c.boundary;
  }
}

TEST(ConfinedDelete, ProtectedFoldersAreRefusedHoweverTheyAreNamed) {
  const std::wstring windows = ShellFolder(CSIDL_WINDOWS);
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring programs = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::wstring appData = ShellFolder(CSIDL_APPDATA);
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(profile.empty());
  struct Case {
    std::wstring folder;
    bool isProtected;
  } cases[] = {
      {L"C:\\", true},
      {L"C:\\.\\.\\", true},
      {L"\\\\server\\share", true},
      {L"\\\\server\\share\\folder", true},  // not a plain local path
      {windows, true},
      {windows + L"\\.\\", true},
      {windows + L"\\System32", true},
      // Inside the Windows folder nothing may go, however deep.
      {windows + L"\\X", true},
      {windows + L"\\X\\Download", true},
      {profile, true},
      {profile + L"\\..", true},  // the folder of all profiles
      {programs, true},
      {appData, true},
      {appData + L"\\..", true},  // holds the application-data roots
      // What the system itself puts inside the program-files and application-data folders.
      {programs + L"\\Qorvinia", false},
      {appData + L"\\Qorvinia", false},
      {profile + L"\\Games\\Qorvin", false},
      {TempFolder() + L"Qorvin", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsProtectedFolder(c.folder), c.isProtected) << c.folder;
  }
  for (const std::wstring& folder : ProtectedFolders()) EXPECT_TRUE(IsProtectedFolder(folder)) << folder;
}

TEST(ConfinedDelete, DeletesOnlyARealFolderInsideItsBoundary) {
  ScratchDir dir(L"cpd");
  const std::wstring parent = dir / L"parent";
  const std::wstring target = parent + L"\\Unpack";
  const std::wstring outside = dir / L"outside";
  MakeFile(target + L"\\sub\\a.txt");
  MakeFile(target + L"\\ro.txt");
  SetFileAttributesW((target + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  MakeFile(outside + L"\\keep.txt");
  MakeFile(parent + L"\\file");

  // Refused: the boundary itself, a folder beside it, a drive root, a relative path, a file.
  for (const std::wstring& refused : {parent, outside, std::wstring(L"C:\\"), std::wstring(L"Unpack"),
                                      parent + L"\\..\\outside", parent + L"\\file"}) {
    EXPECT_FALSE(DeleteFolderInside(refused, parent)) << refused;
  }
  EXPECT_FALSE(DeleteFolderInside(L"C:\\", L"C:\\"));
  EXPECT_TRUE(Exists(outside + L"\\keep.txt"));
  EXPECT_TRUE(Exists(parent + L"\\file"));

  EXPECT_TRUE(DeleteFolderInside(target + L"\\", parent));
  EXPECT_FALSE(Exists(target));
  EXPECT_TRUE(DeleteFolderInside(target, parent));  // already gone
  EXPECT_TRUE(Exists(parent));
}

TEST(ConfinedDelete, ALinkInsideIsRemovedWithoutEnteringIt) {
  ScratchDir root(L"dlink");
  const std::wstring target = root / L"outside";
  MakeFile(target + L"\\precious.dat");
  const std::wstring game = root / L"Games\\g";
  MakeFile(game + L"\\file.dat");
  if (!MakeFolderLink(game + L"\\link", target)) GTEST_SKIP() << "this platform makes no folder links";
  ASSERT_TRUE(Exists(game + L"\\link\\precious.dat"));

  // The link goes as itself where the platform lets a link be removed (Wine 8 does not); either
  // way the answer says whether the folder is gone and what the link points at stays.
  const bool gone = DeleteFolderInside(game, root / L"Games");
  EXPECT_EQ(gone, !Exists(game));
  EXPECT_TRUE(Exists(target + L"\\precious.dat"));
  EXPECT_FALSE(Exists(game + L"\\file.dat"));
  EXPECT_FALSE(DeleteFolderInside(root / L"Games", root / L"Games"));
}

TEST(ConfinedDelete, ALinkOnTheWayFromTheBoundaryStopsTheDelete) {
  ScratchDir root(L"dway");
  const std::wstring elsewhere = root / L"elsewhere";
  MakeFile(elsewhere + L"\\sub\\precious.dat");
  const std::wstring boundary = root / L"Download";
  CreateDirectoryW(boundary.c_str(), nullptr);
  if (!MakeFolderLink(boundary + L"\\hop", elsewhere)) GTEST_SKIP() << "this platform makes no folder links";
  ASSERT_TRUE(Exists(boundary + L"\\hop\\sub\\precious.dat"));

  EXPECT_FALSE(DeleteFolderInside(boundary + L"\\hop\\sub", boundary));
  EXPECT_FALSE(DeleteFolderContents(boundary + L"\\hop\\sub", boundary, nullptr, true));
  EXPECT_TRUE(Exists(elsewhere + L"\\sub\\precious.dat"));
}

TEST(ConfinedDelete, AFolderToKeepAndEverythingAboveItSurvive) {
  ScratchDir scratch(L"sdel");
  const std::wstring top = scratch / L"top";
  MakeFile(top + L"\\a\\keep\\game.bin");
  MakeFile(top + L"\\a\\other.txt");
  MakeFile(top + L"\\b\\c\\d.txt");
  EXPECT_FALSE(DeleteFolderInside(top, scratch.path(), top + L"\\a\\keep"));
  EXPECT_TRUE(Exists(top + L"\\a\\keep\\game.bin"));
  EXPECT_FALSE(Exists(top + L"\\a\\other.txt"));
  EXPECT_FALSE(Exists(top + L"\\b"));
  EXPECT_FALSE(DeleteFolderInside(top + L"\\a\\keep", scratch.path(), top + L"\\a\\keep"));
  EXPECT_TRUE(DeleteFolderInside(top, scratch.path()));
  EXPECT_FALSE(Exists(top));
}

TEST(ConfinedDelete, ContentsDeleteKeepsTheNamedFilesAndTheirFolders) {
  ScratchDir scratch(L"dcon");
  const std::wstring folder = scratch / L"Games\\g";
  MakeFile(folder + L"\\part_1.rar");
  MakeFile(folder + L"\\setup.exe");
  MakeFile(folder + L"\\data\\x.dat");
  MakeFile(folder + L"\\kept\\part_2.rar");
  const auto isPart = [](const std::wstring& name) { return name.compare(0, 5, L"part_") == 0; };

  EXPECT_TRUE(DeleteFolderContents(folder, scratch / L"Games", isPart, false));
  EXPECT_TRUE(Exists(folder + L"\\part_1.rar"));
  EXPECT_FALSE(Exists(folder + L"\\setup.exe"));
  EXPECT_FALSE(Exists(folder + L"\\data\\x.dat"));
  EXPECT_TRUE(Exists(folder + L"\\data"));  // folders stay unless asked

  EXPECT_TRUE(DeleteFolderContents(folder, scratch / L"Games", isPart, true));
  EXPECT_FALSE(Exists(folder + L"\\data"));
  EXPECT_TRUE(Exists(folder + L"\\kept\\part_2.rar"));
  EXPECT_FALSE(DeleteFolderContents(folder, folder, isPart, true));
}

TEST(ConfinedDelete, RemoveEntriesTakesOnlyTheNamedEntries) {
  ScratchDir scratch(L"dent");
  const std::wstring root = scratch / L"root";
  MakeFile(root + L"\\Program\\a.dll");
  MakeFile(root + L"\\Games\\keep\\game.bin");
  MakeFile(root + L"\\tool.exe");
  MakeFile(root + L"\\mine.txt");
  const std::vector<std::wstring> entries = {L"Program", L"Games", L"tool.exe", L"..\\outside", L"absent"};
  EXPECT_FALSE(RemoveEntries(root, entries, root + L"\\Games"));
  EXPECT_FALSE(Exists(root + L"\\Program"));
  EXPECT_FALSE(Exists(root + L"\\tool.exe"));
  EXPECT_TRUE(Exists(root + L"\\Games\\keep\\game.bin"));
  EXPECT_TRUE(Exists(root + L"\\mine.txt"));

  DeleteFileW((root + L"\\mine.txt").c_str());
  EXPECT_TRUE(RemoveEntries(root, entries, L""));
  EXPECT_FALSE(Exists(root));
}

}  // namespace
