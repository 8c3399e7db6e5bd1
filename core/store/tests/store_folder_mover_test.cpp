// The store folder move on real folders: the phases on a store of a few hundred files, the
// whole-prefix rewrite of per-game ini files, cancels before and after the commit, the moves
// that are refused, a copy failure that must leave both folders whole, and moves in a process
// of their own killed at points of every phase and started again, which must lose no game.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "store_folder_mover.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

constexpr int kFolders = 12;
constexpr int kFilesPerFolder = 25;  // 300 files

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::wstring Strip(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring FileName(int folder, int file) {
  return L"game" + std::to_wstring(folder) + L"\\data\\f" + std::to_wstring(file) + L".bin";
}

std::string Content(int folder, int file) {
  // Sizes from a few bytes to beyond the byte-for-byte comparison.
  return std::string(static_cast<size_t>((folder * 7919 + file * 104729) % 90000), static_cast<char>('a' + file % 26)) +
         std::to_string(folder * 1000 + file);
}

class StoreFolderMoverTest : public ::testing::Test {
 protected:
  void SetUp() override { LayOut(Strip(root_.path())); }

  // A store of a few hundred files, its settings file and an empty game data root, all in `base`.
  void LayOut(const std::wstring& base) {
    base_ = base;
    store_ = base + L"\\store";
    destination_ = base + L"\\moved\\games";
    gameData_ = base + L"\\GameManager";
    SHCreate(gameData_);
    WritePrivateProfileStringW(L"Setting", L"StorePath", store_.c_str(), Config().c_str());
    WritePrivateProfileStringW(L"Setting", L"Skin", L"Lumora", Config().c_str());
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
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
      CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
  }

  StoreFolderMover::Request Request() const {
    StoreFolderMover::Request r;
    r.source = store_;
    r.destination = destination_;
    r.configured = store_ + L"\\";
    r.game_data_root = gameData_;
    r.journal = Journal();
    r.config_file = Config();
    return r;
  }

  std::wstring Journal() const { return base_ + L"\\StoreMove.journal"; }
  std::wstring Config() const { return base_ + L"\\MD.cfg"; }
  std::wstring StorePath() const {
    wchar_t buffer[MAX_PATH] = {};
    GetPrivateProfileStringW(L"Setting", L"StorePath", L"", buffer, MAX_PATH, Config().c_str());
    return buffer;
  }

  static LONG WaitForEnd(const StoreFolderMover& mover) {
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
  std::wstring base_, store_, destination_, gameData_;
};

}  // namespace

TEST_F(StoreFolderMoverTest, AMoveCopiesEveryGameRewritesTheIniFilesAndRemovesWhatItCopied) {
  SHCreate(gameData_ + L"\\1001");
  const std::string old = Narrow(store_), now = Narrow(destination_);
  ASSERT_TRUE(WriteFileBytes(gameData_ + L"\\1001\\config.ini",
                             "[Game]\r\nPath=" + old + "\\game0\r\nExe=" + old + "\\game0\\run.exe\r\nOther=" + old +
                                 "2\\x\r\n"));
  ASSERT_TRUE(WriteFileBytes(gameData_ + L"\\1001\\notes.txt", old + "\\game0"));

  StoreFolderMover mover;
  std::vector<LONG> phases;
  mover.SetObserver([&](LONG phase) {
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  });
  ASSERT_TRUE(mover.Start(Request()));
  ASSERT_EQ(StoreFolderMover::kDone, WaitForEnd(mover)) << Narrow(mover.last_error());
  mover.Stop();

  EXPECT_EQ((std::vector<LONG>{0, 1, 2, 4}), phases);
  // Committed: the setting names the new folder (the file's other settings kept), and the
  // journal is gone with the move's end.
  EXPECT_EQ(destination_, StorePath());
  wchar_t skin[32] = {};
  GetPrivateProfileStringW(L"Setting", L"Skin", L"", skin, 32, Config().c_str());
  EXPECT_STREQ(L"Lumora", skin);
  EXPECT_FALSE(Exists(Journal()));
  EXPECT_EQ(kFolders * kFilesPerFolder, mover.file_count());
  EXPECT_EQ(1000, mover.copy_progress());
  EXPECT_TRUE(AllFilesIn(destination_));
  EXPECT_FALSE(Exists(destination_ + L"\\game0\\Thumbs.db"));
  EXPECT_FALSE(Exists(destination_ + L"\\.cache"));
  // The old folder keeps only what was not copied: the dot-named folder.
  EXPECT_FALSE(Exists(store_ + L"\\game0"));
  EXPECT_TRUE(Exists(store_ + L"\\.cache\\note.txt"));

  std::string ini, notes;
  ASSERT_TRUE(ReadFileBytes(gameData_ + L"\\1001\\config.ini", &ini));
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
  mover.SetObserver([&](LONG phase) {
    if (phase == StoreFolderMover::kCopying && mover.copied_count() == 40)
      WaitForSingleObject(mover.stop_signal(), 10000);
  });
  ASSERT_TRUE(mover.Start(Request()));
  for (int i = 0; i < 3000 && mover.copied_count() < 40; ++i) Sleep(5);
  ASSERT_EQ(40, mover.copied_count());
  EXPECT_EQ(133, mover.copy_progress());  // 40 of 300, in thousandths
  mover.Cancel();
  EXPECT_FALSE(Exists(root_ / L"moved"));  // made by the move, so it goes entirely
  EXPECT_TRUE(AllFilesIn(store_));
}

// Once every copy is verified the move is committed: a cancel then, while the records are
// rewritten or the old copies deleted, changes nothing, and the move ends as it would have.
TEST_F(StoreFolderMoverTest, ACancelOnceTheMoveIsCommittedChangesNothing) {
  for (const LONG committedPhase : {StoreFolderMover::kRewriting, StoreFolderMover::kDeleting}) {
    SCOPED_TRACE(committedPhase);
    if (committedPhase == StoreFolderMover::kDeleting) LayOut(root_ / L"second");
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    StoreFolderMover mover;
    mover.SetObserver([&](LONG phase) {
      if (phase == committedPhase) WaitForSingleObject(release, 10000);
    });
    ASSERT_TRUE(mover.Start(Request()));
    for (int i = 0; i < 6000 && mover.phase() != committedPhase; ++i) Sleep(5);
    ASSERT_EQ(committedPhase, mover.phase());
    mover.Cancel();  // returns at once: the worker is not stopped
    EXPECT_EQ(committedPhase, mover.phase());
    EXPECT_FALSE(mover.Start(Request())) << "a new move waits for the committed one";
    SetEvent(release);
    EXPECT_EQ(StoreFolderMover::kDone, WaitForEnd(mover));
    mover.Stop();
    CloseHandle(release);
    EXPECT_TRUE(AllFilesIn(destination_));
    EXPECT_FALSE(Exists(store_ + L"\\game0"));
    EXPECT_EQ(destination_, StorePath());
  }
}

TEST_F(StoreFolderMoverTest, UnsafeMovesAreRefusedBeforeAnythingIsTouched) {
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
    r.protected_folders = {c.kept};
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
  HANDLE hold = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, hold);
  StoreFolderMover mover;
  ASSERT_TRUE(mover.Start(Request()));
  const LONG phase = WaitForEnd(mover);
  CloseHandle(hold);
  EXPECT_EQ(StoreFolderMover::kCopyFailed, phase);
  EXPECT_NE(std::wstring::npos, mover.last_error().find(L"f3.bin"));
  EXPECT_TRUE(AllFilesIn(store_));
  EXPECT_TRUE(Exists(store_ + L"\\game0\\Thumbs.db"));
  EXPECT_TRUE(Exists(destination_));  // both folders stay
}

namespace {

// What a game record says: the folder its "Path=" names, "<root>\gameN".
std::wstring RecordedRoot(const std::wstring& ini) {
  std::string bytes;
  if (!ReadFileBytes(ini, &bytes)) return L"";
  const size_t at = bytes.find("Path=");
  if (at == std::string::npos) return L"";
  const size_t end = bytes.rfind("\\game", bytes.find("\r\n", at));
  if (end == std::string::npos || end < at) return L"";
  const std::string root = bytes.substr(at + 5, end - at - 5);
  return std::wstring(root.begin(), root.end());
}

}  // namespace

// The move runs in a process of its own that is killed at points of every phase, as an exit or a
// crash would end it; the next start finishes a committed move from its journal. At every one of
// these points the setting and every game record name a folder that holds every game, and after
// the next start they all name the new folder exactly when the move had been committed.
TEST_F(StoreFolderMoverTest, AMoveKilledAtAnyPointLosesNoGameAndTheNextStartFinishesIt) {
  const struct {
    const char* what;
    LONG phase;
    int at;  // the mover's nth report of that phase
    bool committed;
  } kPoints[] = {
      {"counting", StoreFolderMover::kCounting, 30, false},
      {"copying", StoreFolderMover::kCopying, 40, false},
      {"just committed", StoreFolderMover::kRewriting, 1, true},
      {"one record rewritten", StoreFolderMover::kRewriting, 2, true},
      {"deleting begins", StoreFolderMover::kDeleting, 1, true},
      {"half the old copies deleted", StoreFolderMover::kDeleting, 150, true},
  };
  const std::wstring helper = ModuleDir() + L"store_move_helper.exe";
  int run = 0;
  for (const auto& point : kPoints) {
    SCOPED_TRACE(point.what);
    if (run > 0) LayOut(root_ / (L"run" + std::to_wstring(run)));  // a fresh store for every point
    ++run;
    for (int d = 0; d < 3; ++d) {
      SHCreate(gameData_ + L"\\10" + std::to_wstring(d));
      ASSERT_TRUE(WriteFileBytes(gameData_ + L"\\10" + std::to_wstring(d) + L"\\config.ini",
                                 "[Game]\r\nPath=" + Narrow(store_) + "\\game" + std::to_string(d) + "\r\n"));
    }
    const std::wstring marker = base_ + L"\\paused";
    ChildProcess move;
    ASSERT_TRUE(move.Start(L"\"" + helper + L"\" move \"" + store_ + L"\" \"" + destination_ + L"\" \"" + gameData_ +
                           L"\" \"" + Journal() + L"\" \"" + Config() + L"\" " + std::to_wstring(point.phase) + L" " +
                           std::to_wstring(point.at) + L" \"" + marker + L"\""));
    for (int i = 0; i < 1200 && !Exists(marker); ++i) Sleep(50);
    ASSERT_TRUE(Exists(marker)) << "the move did not reach the point";
    move.Kill();
    EXPECT_EQ(point.committed, Exists(Journal()));

    auto everyRecordHoldsEveryGame = [&] {
      EXPECT_TRUE(AllFilesIn(StorePath())) << Narrow(StorePath());
      for (int d = 0; d < 3; ++d) {
        const std::wstring recorded = RecordedRoot(gameData_ + L"\\10" + std::to_wstring(d) + L"\\config.ini");
        EXPECT_TRUE(AllFilesIn(recorded)) << d << " " << Narrow(recorded);
      }
    };
    everyRecordHoldsEveryGame();

    ChildProcess next;  // the next start
    ASSERT_TRUE(next.Start(L"\"" + helper + L"\" resume \"" + gameData_ + L"\" \"" + Journal() + L"\" \"" +
                           Config() + L"\""));
    ASSERT_TRUE(next.Wait(60000));
    EXPECT_EQ(point.committed ? 10u + StoreFolderMover::kDone : 1u, next.ExitCode());
    everyRecordHoldsEveryGame();
    const std::wstring now = point.committed ? destination_ : store_;
    EXPECT_EQ(now, StorePath());
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(now, RecordedRoot(gameData_ + L"\\10" + std::to_wstring(d) + L"\\config.ini")) << d;
    }
    EXPECT_FALSE(Exists(Journal()));
    if (point.committed) {
      EXPECT_FALSE(Exists(store_ + L"\\game0")) << "the old copies are gone";
      EXPECT_TRUE(Exists(store_ + L"\\.cache\\note.txt")) << "what was not copied stays";
    }
  }
}

// A journal that is not one this box wrote, or that names folders no move may take, is deleted
// and nothing it names is touched.
TEST_F(StoreFolderMoverTest, AJournalNamingFoldersNoMoveMayTakeIsDeletedUnused) {
  const std::string store = Narrow(store_), moved = Narrow(root_ / L"elsewhere");
  SHCreate(root_ / L"elsewhere");
  const std::string cases[] = {
      "garbage",
      "qorvin-store-move 1\r\n" + store + "\r\n",                                       // cut short
      "qorvin-store-move 1\r\nC:\\\r\n" + moved + "\r\n",                             // a drive root
      "qorvin-store-move 1\r\n" + store + "\r\n" + store + "\\game1\r\n",             // inside the source
      "qorvin-store-move 1\r\n" + store + "\r\n" + Narrow(root_ / L"missing") + "\r\n",  // no destination
      "qorvin-store-move 1\r\n" + store + "\r\n" + moved + "\r\n",                      // holds a system folder
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(WriteFileBytes(Journal(), text));
    StoreFolderMover mover;
    StoreFolderMover::Request r = Request();
    r.protected_folders = {store_ + L"\\game3"};
    EXPECT_FALSE(mover.Resume(r));
    EXPECT_FALSE(Exists(Journal()));
  }
  EXPECT_TRUE(AllFilesIn(store_));
  EXPECT_EQ(store_, StorePath());
}
