// The store folder move on real folders: the four phases on a store of a few hundred files, the
// whole-prefix rewrite of per-game ini files, cancels before and after the copy, the moves that
// are refused, and a copy failure that must leave both folders whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_folder_mover.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

constexpr int kFolders = 12;
constexpr int kFilesPerFolder = 25;  // 300 files

// GetFileAttributesW fails for a missing path, so this holds for files and folders alike and needs
// no handle.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each wide character is cut to one byte, which gives the same bytes as the ANSI text only while
// the path is ASCII; the ini expectations below are built from these bytes.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Trailing backslashes are dropped so that joining with "\\" later gives exactly one separator.
std::wstring Strip(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring FileName(int folder, int file) {
  return L"game" + std::to_wstring(folder) + L"\\data\\f" + std::to_wstring(file) + L".bin";
}

// Worked example: folder 0, file 0 gives 0 letters plus "0", just "0"; folder 1, file 0 gives 7919
// 'a' characters plus "1000". Sizes stay below 90000 plus the digits.
std::string Content(int folder, int file) {
  // Sizes from a few bytes to beyond the byte-for-byte comparison.
  return std::string(static_cast<size_t>((folder * 7919 + file * 104729) % 90000), static_cast<char>('a' + file % 26)) +
         std::to_string(folder * 1000 + file);
}

class StoreFolderMoverTest : public ::testing::Test {
 protected:
  // The store gets 12 game folders of 25 files, a "Thumbs.db" in game0 and a dot-named ".cache"
  // folder, so the copy rules for both can be checked.
  void SetUp() override {
    store_ = Strip(root_ / L"store");
    destination_ = Strip(root_ / L"moved\\games");
    gameData_ = Strip(root_ / L"GameManager");
    for (int d = 0; d < kFolders; ++d)
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::wstring path = store_ + L"\\" + FileName(d, f);
        SHCreate(path.substr(0, path.find_last_of(L'\\')));
        ASSERT_TRUE(WriteFileBytes(path, Content(d, f)));
      }
    ASSERT_TRUE(WriteFileBytes(store_ + L"\\game0\\Thumbs.db", "cache"));
    SHCreate(store_ + L"\\.cache");
    ASSERT_TRUE(WriteFileBytes(store_ + L"\\.cache\\note.txt", "kept"));
  }

  static void SHCreate(const std::wstring& folder) {
    // The search starts at index 3, past a drive part such as "C:\", and each parent is created in
    // turn; failures for folders that already exist are ignored.
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
      CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
  }

  StoreFolderMover::Request Request() const {
    StoreFolderMover::Request r;
    r.source = store_;
    r.destination = destination_;
    // The configured path ends in a backslash while the source does not; the move still succeeds,
    // so the mover compares them without the trailing separator.
    r.configured = store_ + L"\\";
    r.game_data_root = gameData_;
    return r;
  }

  static LONG WaitForEnd(const StoreFolderMover& mover) {
    // 6000 rounds of 10 ms cap the wait at about 60 s; kDone and every negative phase are end
    // states.
    for (int i = 0; i < 6000; ++i) {
      const LONG phase = mover.phase();
      if (phase == StoreFolderMover::kDone || phase < 0) return phase;
      Sleep(10);
    }
    return mover.phase();
  }

  bool AllFilesIn(const std::wstring& folder) const {
    for (int d = 0; d < kFolders; ++d)
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::string bytes;
        if (!ReadFileBytes(folder + L"\\" + FileName(d, f), &bytes) || bytes != Content(d, f)) return false;
      }
    return true;
  }

  ScratchDir root_{L"store"};
  std::wstring store_, destination_, gameData_;
};

}  // namespace

TEST_F(StoreFolderMoverTest, AMoveCopiesEveryGameRewritesTheIniFilesAndRemovesWhatItCopied) {
  SHCreate(gameData_ + L"\\1001");
  const std::string old = Narrow(store_), now = Narrow(destination_);
  // "Other" names old followed by "2", a different folder that only shares the prefix, so it must
  // stay unchanged.
  ASSERT_TRUE(WriteFileBytes(gameData_ + L"\\1001\\config.ini",
                             "[Game]\r\nPath=" + old + "\\game0\r\nExe=" + old + "\\game0\\run.exe\r\nOther=" + old +
                                 "2\\x\r\n"));
  ASSERT_TRUE(WriteFileBytes(gameData_ + L"\\1001\\notes.txt", old + "\\game0"));

  StoreFolderMover mover;
  std::vector<LONG> phases;
  // Only changes of phase are kept, since the observer fires after every entry.
  mover.SetObserver([&](LONG phase) {
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  });
  ASSERT_TRUE(mover.Start(Request()));
  ASSERT_EQ(StoreFolderMover::kDone, WaitForEnd(mover)) << Narrow(mover.last_error());
  mover.Stop();

  // kDone is not in the list: the worker reaches it without reporting it to the observer.
  EXPECT_EQ((std::vector<LONG>{0, 1, 2}), phases);
  EXPECT_EQ(kFolders * kFilesPerFolder, mover.file_count());
  // 300 copied × 1000 / 300 files gives 1000.
  EXPECT_EQ(1000, mover.copy_progress());
  EXPECT_TRUE(AllFilesIn(destination_));
  EXPECT_FALSE(Exists(destination_ + L"\\game0\\Thumbs.db"));
  // The dot-named folder is not copied, so it must be missing here and still present in the old
  // folder.
  EXPECT_FALSE(Exists(destination_ + L"\\.cache"));
  // The old folder keeps only what was not copied: the dot-named folder.
  EXPECT_FALSE(Exists(store_ + L"\\game0"));
  EXPECT_TRUE(Exists(store_ + L"\\.cache\\note.txt"));

  std::string ini, notes;
  ASSERT_TRUE(ReadFileBytes(gameData_ + L"\\1001\\config.ini", &ini));
  // The two whole-prefix paths become the new folder; the "2" that follows the prefix in "Other"
  // blocks that match.
  EXPECT_EQ("[Game]\r\nPath=" + now + "\\game0\r\nExe=" + now + "\\game0\\run.exe\r\nOther=" + old + "2\\x\r\n", ini);
  ASSERT_TRUE(ReadFileBytes(gameData_ + L"\\1001\\notes.txt", &notes));
  EXPECT_EQ(old + "\\game0", notes);  // only ini files are rewritten
}

TEST(StorePathRewrite, OnlyWholePathPrefixesAreReplaced) {
  const struct {
    const char* text;
    const char* expected;
    size_t count;
  } kCases[] = {
      {"a=D:\\G\r\nb=D:\\G\\x\r\n", "a=E:\\N\r\nb=E:\\N\\x\r\n", 2},
      {"a=D:\\G", "a=E:\\N", 1},
      {"a=\"D:\\G\";D:\\G/x,D:\\G'", "a=\"E:\\N\";E:\\N/x,E:\\N'", 3},
      {"a=D:\\Games\r\nb=D:\\G2\\x", "a=D:\\Games\r\nb=D:\\G2\\x", 0},
      {"a=d:\\g\\x", "a=d:\\g\\x", 0},  // byte-exact, case-sensitive
      {"", "", 0},
  };
  for (const auto& c : kCases) {
    std::string text = c.text;
    EXPECT_EQ(c.count, StoreFolderMover::ReplacePathPrefix(&text, "D:\\G", "E:\\N")) << c.text;
    EXPECT_EQ(c.expected, text) << c.text;
  }
}

// Characters are those of the thread's ANSI code page: in code page 932 "\x95\\" is one
// character whose second byte is a backslash, so no path begins there.
TEST(StorePathRewrite, MatchesStartAtCharactersOfTheThreadsCodePage) {
  // The locale is restored before any check, so a failing expectation does not leave this thread
  // in code page 932.
  const LCID before = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), SORT_DEFAULT)));
  std::string text = "a=\x95\\G\\x";
  const size_t count = StoreFolderMover::ReplacePathPrefix(&text, "\\G", "\\N");
  SetThreadLocale(before);
  EXPECT_EQ(0u, count);
  EXPECT_EQ("a=\x95\\G\\x", text);
}

TEST_F(StoreFolderMoverTest, ACancelWhileCopyingRemovesTheDestinationAndKeepsTheStore) {
  StoreFolderMover mover;
  // The worker blocks here once 40 files are copied, until Cancel sets the stop signal before it
  // waits for the worker, so the cancel always lands mid-copy.
  mover.SetObserver([&](LONG phase) {
    if (phase == StoreFolderMover::kCopying && mover.copied_count() == 40)
      WaitForSingleObject(mover.stop_signal(), 10000);
  });
  ASSERT_TRUE(mover.Start(Request()));
  for (int i = 0; i < 3000 && mover.copied_count() < 40; ++i) Sleep(5);
  ASSERT_EQ(40, mover.copied_count());
  // 40 × 1000 / 300 is 133.33, cut to 133.
  EXPECT_EQ(133, mover.copy_progress());  // 40 of 300, in thousandths
  mover.Cancel();
  // The whole "moved" parent goes, not only "games", because the move created it.
  EXPECT_FALSE(Exists(root_ / L"moved"));  // made by the move, so it goes entirely
  EXPECT_TRUE(AllFilesIn(store_));
}

TEST_F(StoreFolderMoverTest, ACancelAfterTheCopyDeletesNothing) {
  StoreFolderMover mover;
  mover.SetObserver([&](LONG phase) {
    // Blocking at the first rewrite report means the copy is complete but the old folder has not
    // been deleted yet.
    if (phase == StoreFolderMover::kRewriting) WaitForSingleObject(mover.stop_signal(), 10000);
  });
  ASSERT_TRUE(mover.Start(Request()));
  for (int i = 0; i < 6000 && mover.phase() != StoreFolderMover::kRewriting; ++i) Sleep(5);
  ASSERT_EQ(StoreFolderMover::kRewriting, mover.phase());
  mover.Cancel();
  EXPECT_TRUE(AllFilesIn(destination_));
  // A cancel after the copy deletes nothing, so both folders hold every file.
  EXPECT_TRUE(AllFilesIn(store_));
}

TEST_F(StoreFolderMoverTest, UnsafeMovesAreRefusedBeforeAnythingIsTouched) {
  // A destination that already holds a file must be refused and must keep that file.
  SHCreate(root_ / L"full");
  ASSERT_TRUE(WriteFileBytes(root_ / L"full\\mine.txt", "mine"));
  const struct {
    const wchar_t* what;
    std::wstring source, destination, configured, kept;
  } kCases[] = {
      {L"destination inside the source", store_, store_ + L"\\sub", store_, L""},
      {L"source inside the destination", store_, Strip(root_.path()), store_, L""},
      {L"the same folder", store_, store_ + L"\\", store_, L""},
      {L"a drive root as destination", store_, L"C:\\", store_, L""},
      {L"a drive root as source", L"C:\\", destination_, L"C:\\", L""},
      {L"not the configured store", store_, destination_, Strip(root_ / L"other"), L""},
      {L"no configured store", store_, destination_, L"", L""},
      {L"a destination that holds files", store_, Strip(root_ / L"full"), store_, L""},
      {L"a source holding a system folder", store_, destination_, store_, store_ + L"\\game1"},
      {L"a relative destination", store_, L"moved\\games", store_, L""},
  };
  for (const auto& c : kCases) {
    StoreFolderMover mover;
    StoreFolderMover::Request r = Request();
    r.source = c.source;
    r.destination = c.destination;
    r.configured = c.configured;
    // In every other case the entry is empty, and empty entries are ignored.
    r.protected_folders = {c.kept};
    // Start returns true even for a refused move; the refusal shows only as the phase and the
    // error text.
    ASSERT_TRUE(mover.Start(r));
    EXPECT_EQ(StoreFolderMover::kRefused, WaitForEnd(mover)) << Narrow(c.what);
    EXPECT_FALSE(mover.last_error().empty()) << Narrow(c.what);
  }
  EXPECT_TRUE(AllFilesIn(store_));
  EXPECT_FALSE(Exists(root_ / L"moved"));
  EXPECT_TRUE(Exists(root_ / L"full\\mine.txt"));
}

TEST_F(StoreFolderMoverTest, AFileThatCannotBeCopiedStopsTheMoveAndDeletesNothing) {
  const std::wstring locked = store_ + L"\\" + FileName(5, 3);
  // Share mode 0 keeps the mover from opening the file, so copying game5\data\f3.bin fails.
  HANDLE hold = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, hold);
  StoreFolderMover mover;
  ASSERT_TRUE(mover.Start(Request()));
  const LONG phase = WaitForEnd(mover);
  // The handle is closed only after the move has ended, so the failure cannot be dodged by a later
  // retry.
  CloseHandle(hold);
  EXPECT_EQ(StoreFolderMover::kCopyFailed, phase);
  EXPECT_NE(std::wstring::npos, mover.last_error().find(L"f3.bin"));
  EXPECT_TRUE(AllFilesIn(store_));
  // Thumbs.db would go only if the old folder were deleted, so its presence shows nothing was
  // deleted.
  EXPECT_TRUE(Exists(store_ + L"\\game0\\Thumbs.db"));
  // The partly filled destination is kept too, since a failed copy removes nothing.
  EXPECT_TRUE(Exists(destination_));  // both folders stay
}
