// Where the engine looks for the download library: the co-maker's registry values in their
// order of precedence, the unpacked package folder last, and a sibling "tp" folder of a
// candidate that does not hold the library itself.
#include <gtest/gtest.h>

#include <functional>

#include "fetch_test_support.h"
#include "library_locator.h"

using namespace fetch_test;
using namespace qorvin::fetchor;
using namespace qorvin::testing;

namespace {

// kDs is read under both HKLM and HKCU in the rows below; the other two keys are written only
// where each row needs them.
constexpr wchar_t kDs[] = L"Software\\Brambleworks\\DS\\Ver1";
constexpr wchar_t kBackWnd[] = L"SOFTWARE\\Brambleworks\\BrambleOem\\bramble_backwnd";
constexpr wchar_t kVexo[] = L"SOFTWARE\\Brambleworks\\Vexo";

// Candidates are cleared before and after each test, so registry values set here never steer
// another test or the environment's engine.
class LibraryLocator : public ::testing::Test {
 protected:
  void SetUp() override { ClearLibraryCandidates(); }
  void TearDown() override { ClearLibraryCandidates(); }
  // Creates dir_\name and ignores a folder that already exists; a nested name needs its parent
  // created first, as the second test's order shows.
  std::wstring Folder(const wchar_t* name) {
    const std::wstring f = dir_ / name;
    CreateDirectoryW(f.c_str(), nullptr);
    return f;
  }
  // Writes a one-byte file so that existence checks find a real file.
  std::wstring File(const wchar_t* folder, const wchar_t* name) {
    const std::wstring f = Folder(folder) + L"\\" + name;
    WriteFileBytes(f, "x");
    return f;
  }
  ScratchDir dir_{L"loc"};
};

}  // namespace

TEST_F(LibraryLocator, CandidatesFollowTheRegistryInOrder) {
  const std::wstring tp = LocalAppData() + L"\\Brambleworks\\tp";
  struct Row {
    const char* name;
    std::function<void()> setUp;
    std::wstring first;  // the expected first candidate; empty: only the package folder
  };
  const Row rows[] = {
      {"nothing registered", [] {}, L""},
      {"HKLM file_path names an existing file",
       [&] {
         SetRegistryText(HKEY_LOCAL_MACHINE, kDs, L"file_path", File(L"a", L"ds.exe"));
         SetRegistryText(HKEY_CURRENT_USER, kDs, L"file_path", File(L"b", L"ds.exe"));
       },
       dir_ / L"a"},
      {"HKLM file_path missing, HKCU file_path exists",
       [&] {
         SetRegistryText(HKEY_LOCAL_MACHINE, kDs, L"file_path", dir_ / L"gone\\ds.exe");
         SetRegistryText(HKEY_CURRENT_USER, kDs, L"file_path", File(L"b", L"ds.exe"));
         SetRegistryText(HKEY_LOCAL_MACHINE, kBackWnd, L"Path", File(L"c", L"bw.exe"));
       },
       dir_ / L"b"},
      {"no file_path file: bramble_backwnd Path from HKLM",
       [&] {
         SetRegistryText(HKEY_CURRENT_USER, kDs, L"file_path", dir_ / L"gone\\ds.exe");
         SetRegistryText(HKEY_LOCAL_MACHINE, kBackWnd, L"Path", dir_ / L"c\\bw.exe");
         SetRegistryText(HKEY_CURRENT_USER, kBackWnd, L"Path", dir_ / L"d\\bw.exe");
       },
       dir_ / L"c"},
      {"bramble_backwnd Path from HKCU",
       [&] { SetRegistryText(HKEY_CURRENT_USER, kBackWnd, L"Path", dir_ / L"d\\bw.exe"); },
       dir_ / L"d"},
  };
  // Each row starts from a cleared registry, but files made in dir_ by earlier rows remain. The
  // last row expects d although nothing was ever created there, so a bramble_backwnd Path is
  // listed without its file existing.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearLibraryCandidates();
    row.setUp();
    const std::vector<std::wstring> got = LibraryFolderCandidates();
    std::vector<std::wstring> expected;
    if (!row.first.empty()) expected.push_back(row.first);
    // The unpacked package folder is always the last candidate, even when nothing is registered.
    expected.push_back(tp);
    EXPECT_EQ(expected, got);
  }

  // Vexo's Path comes second.
  ClearLibraryCandidates();
  SetRegistryText(HKEY_CURRENT_USER, kBackWnd, L"Path", dir_ / L"d\\bw.exe");
  SetRegistryText(HKEY_LOCAL_MACHINE, kVexo, L"Path", dir_ / L"e\\vexo.exe");
  // When both are set, bramble_backwnd and Vexo each add a folder, with bramble_backwnd first.
  EXPECT_EQ((std::vector<std::wstring>{dir_ / L"d", dir_ / L"e", tp}), LibraryFolderCandidates());
}

TEST_F(LibraryLocator, TakesTheFirstCandidateHoldingTheLibraryOrItsSiblingTp) {
  File(L"has", L"download_interface.dll");
  Folder(L"app");
  Folder(L"app\\bin");
  File(L"app\\tp", L"download_interface.dll");
  Folder(L"empty");
  // "empty" lacks the library and "has" holds it, so the search stops at "has" and never reaches
  // app\bin.
  EXPECT_EQ(dir_ / L"has", FindLibraryFolder({dir_ / L"empty", dir_ / L"has", dir_ / L"app\\bin"}));
  // app\bin holds nothing but its sibling tp does; the result keeps the unnormalised "..\tp" form.
  EXPECT_EQ(dir_ / L"app\\bin\\..\\tp", FindLibraryFolder({dir_ / L"app\\bin", dir_ / L"has"}));
  // An empty candidate and a missing folder are both skipped, giving "" when no candidate
  // qualifies.
  EXPECT_EQ(L"", FindLibraryFolder({dir_ / L"empty", L"", dir_ / L"missing"}));

  // Through the facade: the registered folder is found and remembered.
  SetRegistryText(HKEY_LOCAL_MACHINE, kVexo, L"Path", dir_ / L"has\\vexo.exe");
  // Nothing exists at has\vexo.exe, but its folder holds the library, which is enough; TearDown
  // clears the value.
  EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
}
