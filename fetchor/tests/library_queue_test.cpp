// The library queue with a scripted library that logs every call and reports the states the
// test sets: the limits applied at load, at most three tasks running, pause and resume, cancels,
// duplicates, the finished-file path rule, failures, refused tasks, partial files, stale
// temporary files and event handlers that pump messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "fetch_test_support.h"

using namespace fetch_test;
using namespace qorvin::testing;

namespace {

using ResetFn = void(__cdecl*)();
using TakeLogFn = int(__cdecl*)(char*, int);
using SetResultFn = void(__cdecl*)(const char*, int);
using SetTempFn = void(__cdecl*)(const char*);
using SetStateFn = int(__cdecl*)(const char*, int, int, int, const char*, int);

// Casts through a plain function-pointer type, so the conversion from GetProcAddress's result to
// Fn stays between function-pointer types; a missing export gives null, which SetUp checks.
template <typename Fn>
Fn Get(HMODULE m, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search restarts one past each match, so overlapping matches count: "aaa" holds "aa" twice.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each test gets its own LibraryInstall copy of the scripted build, registered in HKCU. The test
// loads that copy itself, so it shares the globals the engine sees and the module stays loaded
// while the engine loads and unloads it.
class ScriptedLibrary : public ::testing::Test {
 protected:
  // build names a subfolder next to the test program; install_ depends only on ModuleDir, not on
  // dir_.
  explicit ScriptedLibrary(const wchar_t* build = L"fakelib") : install_(ModuleDir() + build + std::wstring(L"\\download_interface.dll")) {}

  void SetUp() override {
    ASSERT_TRUE(install_.ok());
    fake_ = LoadLibraryW(install_.DllPath().c_str());
    ASSERT_NE(nullptr, fake_);
    reset_ = Get<ResetFn>(fake_, "fake_reset");
    take_log_ = Get<TakeLogFn>(fake_, "fake_take_log");
    set_result_ = Get<SetResultFn>(fake_, "fake_set_result");
    set_tempfile_ = Get<SetTempFn>(fake_, "fake_set_tempfile");
    set_state_ = Get<SetStateFn>(fake_, "fake_set_state");
    ASSERT_TRUE(reset_ && take_log_ && set_result_ && set_tempfile_ && set_state_);
    // Clears ids, results, temporary files and the log, so task ids restart at 1 as the expected
    // logs assume.
    reset_();
    // The engine must locate this install; otherwise none of the logs below would come from this
    // library.
    ASSERT_TRUE(CFileDownloadManager::HasDownloadLib());
  }
  void TearDown() override {
    CFileDownloadManager::Uninit();
    // Limits are remembered across loads, so both go back to 0 and the next test does not start
    // with this test's limits.
    CFileDownloadManager::SetDownloadSpeedLimit(0);
    CFileDownloadManager::SetUploadSpeedLimit(0);
    // Lets queued messages and timers run before the test's own reference to the module is
    // released.
    PumpFor(50);
    if (fake_) FreeLibrary(fake_);
  }

  // Everything logged so far (the log accumulates over the test).
  const std::string& Log() {
    // Takes up to 1 MiB on each call and appends it, because fake_take_log clears the library's
    // copy; a test that needs a fresh view clears log_ itself.
    std::vector<char> buffer(1 << 20);
    take_log_(buffer.data(), static_cast<int>(buffer.size()));
    log_ += buffer.data();
    return log_;
  }
  bool WaitLog(const std::string& needle, size_t count = 1, DWORD timeoutMs = 5000) {
    // Counts occurrences in the whole accumulated log, so a count of 2 means a second occurrence
    // since the test began.
    return PumpUntil([&] { return Occurrences(Log(), needle) >= count; }, timeoutMs);
  }
  std::string U(const std::string& name) { return "http://127.0.0.1:9/q/" + name; }
  // The engine receives narrow paths in the thread's ANSI code page.
  std::string Save(const std::wstring& name) { return Narrow(dir_ / name); }
  // Ends the library task of `url` as the library would, with its file in place.
  void Finish(const std::string& url, const std::wstring& fileAt, const std::string& name,
              int size = 10) {
    if (!fileAt.empty()) {
      // Creates only the immediate parent folder, which is enough for every path these tests use.
      CreateDirectoryW(fileAt.substr(0, fileAt.find_last_of(L'\\')).c_str(), nullptr);
      ASSERT_TRUE(WriteFileBytes(fileAt, std::string(size, 'f')));
    }
    // Sets state 11 with fileSize and completed both equal to size, and -1 so the name's own
    // length is reported; a return of 1 confirms a live task existed for the URL.
    ASSERT_EQ(1, set_state_(url.c_str(), 11, size, size, name.c_str(), -1));
  }

  ScratchDir dir_{L"lq"};
  LibraryInstall install_;
  HMODULE fake_ = nullptr;
  ResetFn reset_ = nullptr;
  TakeLogFn take_log_ = nullptr;
  SetResultFn set_result_ = nullptr;
  SetTempFn set_tempfile_ = nullptr;
  SetStateFn set_state_ = nullptr;
  std::string log_;
};

}  // namespace

TEST_F(ScriptedLibrary, LimitsAreRememberedAndAppliedWheneverTheLibraryLoads) {
  CFileDownloadManager::SetDownloadSpeedLimit(0);
  CFileDownloadManager::SetUploadSpeedLimit(0);
  Recorder r;
  const std::string url = U("limits.bin");
  Download(&r, url, Save(L"sub\\limits.bin"), 0);
  const std::string folder = Save(L"sub\\");
  // With both limits at 0, the engine cancels the download limit and sets the upload limit to
  // -1,-1. The folder passed to create_new_task keeps its trailing separator, and the name is
  // split from the save path.
  EXPECT_EQ("init(0);cancel_speed_limit();set_upload_speed_limit(-1,-1);is_tempfile_exist(" +
                folder + "limits.bin);create_new_task(" + url + "|" + folder +
                "|limits.bin);start_task(1);",
            Log());
  // The engine created the missing "sub" folder before the task started.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir_ / L"sub").c_str()));

  CFileDownloadManager::SetDownloadSpeedLimit(77);
  CFileDownloadManager::SetUploadSpeedLimit(5);
  // While the library is loaded, a new limit is applied at once, and the single upload value is
  // passed twice.
  EXPECT_NE(std::string::npos, Log().find("set_speed_limit(77);set_upload_speed_limit(5,5);"));

  Finish(url, dir_ / L"sub\\limits.bin", "limits.bin");
  ASSERT_TRUE(r.WaitFinal(url));
  EXPECT_EQ(2, r.Final(url)->status);
  // The task is stopped and deleted, and with no library work left the library is unloaded.
  ASSERT_TRUE(WaitLog("uninit();"));
  EXPECT_NE(std::string::npos, Log().find("stop_task(1);delete_task(1);uninit();"));

  log_.clear();
  CFileDownloadManager::SetDownloadSpeedLimit(9);  // not loaded: only remembered
  EXPECT_EQ("", Log());
  Download(&r, U("again.bin"), Save(L"again.bin"), 0);
  // find returning 0 means the reload starts with init, followed by the remembered limits: 9 for
  // download and the earlier 5 for upload.
  EXPECT_EQ(0u, Log().find("init(0);set_speed_limit(9);set_upload_speed_limit(5,5);"));
}

TEST_F(ScriptedLibrary, AtMostThreeRunAndPauseOrAnEndMakesRoom) {
  Recorder r;
  for (int i = 1; i <= 4; ++i) {
    Download(&r, U("four" + std::to_string(i)), Save(L"four" + std::to_wstring(i)), 0);
  }
  // Three running tasks take ids 1 to 3; the fourth waits without any library task.
  EXPECT_EQ(3u, Occurrences(Log(), "create_new_task("));
  EXPECT_EQ(std::string::npos, Log().find("create_new_task(" + U("four4")));
  // Running tasks report progress on the poll timer.
  ASSERT_TRUE(PumpUntil([&] { return r.Count(U("four2"), 1) > 0; }));

  CFileDownloadManager::PauseDownloadFile(U("four1").c_str());
  // Pausing stops task 1 and at once hands its slot to four4, whose creation begins with
  // is_tempfile_exist.
  EXPECT_NE(std::string::npos, Log().find("stop_task(1);is_tempfile_exist("));
  EXPECT_NE(std::string::npos, Log().find("create_new_task(" + U("four4")));
  EXPECT_EQ(std::string::npos, Log().find("delete_task(1)"));  // paused, not gone

  const int progressWhilePaused = r.Count(U("four1"));
  CFileDownloadManager::ContinueDownloadFile(U("four1").c_str());
  PumpFor(700);
  // There are no notifications and no start_task(1) after the pause, because the resume queues
  // behind the three running tasks.
  EXPECT_EQ(progressWhilePaused, r.Count(U("four1")));  // three run: the resume waits
  EXPECT_EQ(std::string::npos, Log().find("start_task(1);", Log().find("stop_task(1)")));

  Finish(U("four2"), dir_ / L"four2", "four2");
  ASSERT_TRUE(r.WaitFinal(U("four2")));
  // Task 1 is restarted with start_task rather than created again, which is why a second
  // occurrence appears.
  ASSERT_TRUE(WaitLog("start_task(1);", 2));  // the resume, once a slot is free
  ASSERT_TRUE(PumpUntil([&] { return r.Count(U("four1"), 1) > progressWhilePaused; }));
}

TEST_F(ScriptedLibrary, CancelsRunningWaitingAndFinishedTasksAndIgnoresDuplicates) {
  Recorder r;
  for (int i = 1; i <= 5; ++i) {
    Download(&r, U("c" + std::to_string(i)), Save(L"c" + std::to_wstring(i)), 0);
  }
  Download(&r, U("c1"), Save(L"c1"), 0);  // active: ignored
  // Only one creation appears for c1, despite the second request.
  EXPECT_EQ(1u, Occurrences(Log(), "create_new_task(" + U("c1") + "|"));

  // c5 is still waiting, so its cancel makes no library call; c1 runs as task 1, so it is stopped
  // and deleted.
  CFileDownloadManager::CancelDownloadFile(U("c5").c_str());  // waiting
  CFileDownloadManager::CancelDownloadFile(U("c1").c_str());  // running
  EXPECT_NE(std::string::npos, Log().find("stop_task(1);delete_task(1);"));
  EXPECT_NE(std::string::npos, Log().find("create_new_task(" + U("c4")));  // took the slot
  const int c1Events = r.Count(U("c1"));
  Finish(U("c2"), dir_ / L"c2", "c2");
  ASSERT_TRUE(r.WaitFinal(U("c2")));
  PumpFor(700);
  // The cancelled waiting task never starts, even after c2 frees a slot.
  EXPECT_EQ(std::string::npos, Log().find("create_new_task(" + U("c5")));
  EXPECT_EQ(0, r.Count(U("c5")));
  EXPECT_EQ(c1Events, r.Count(U("c1")));  // no notification after a cancel

  // A finished task: the cancel finds nothing to stop, and the URL is accepted again.
  CFileDownloadManager::CancelDownloadFile(U("c2").c_str());
  // The single delete_task(2) is the one made when c2 finished; the later cancel adds none.
  EXPECT_EQ(1u, Occurrences(Log(), "delete_task(2);"));
  Download(&r, U("c2"), Save(L"c2"), 0);
  // A second creation shows that a finished URL no longer counts as a duplicate.
  EXPECT_EQ(2u, Occurrences(Log(), "create_new_task(" + U("c2") + "|"));
}

TEST_F(ScriptedLibrary, FindsTheFinishedFileInItsFolderOrTheParent) {
  const std::wstring downloads = Wide(CFileDownloadManager::GetDownloadTempPath());
  struct Row {
    std::wstring savePath;    // empty: the library picks the download folder
    std::string reported;     // the file name the library reports
    std::wstring placedAt;    // where the file really is
    std::wstring expected;
  };
  // The rows cover: a file where the save path says; a file in the parent of a save folder that
  // does not exist; a name the library changed; and no save path, with the file in the download
  // folder.
  const Row rows[] = {
      {dir_ / L"f1\\a.bin", "a.bin", dir_ / L"f1\\a.bin", dir_ / L"f1\\a.bin"},
      {dir_ / L"f2\\inner\\b.bin", "b.bin", dir_ / L"f2\\b.bin", dir_ / L"f2\\b.bin"},
      {dir_ / L"f3\\c.bin", "renamed.bin", dir_ / L"f3\\renamed.bin", dir_ / L"f3\\renamed.bin"},
      {L"", "fetch_test_d.bin", downloads + L"fetch_test_d.bin", downloads + L"fetch_test_d.bin"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.expected));
    Recorder r;
    const std::string url = U("path" + std::to_string(++n));
    // f2 must exist for row two's file to be written there; f2\inner is never created.
    CreateDirectoryW((dir_ / L"f2").c_str(), nullptr);
    Download(&r, url, Narrow(row.savePath), 0);
    Finish(url, row.placedAt, row.reported, 123);
    ASSERT_TRUE(r.WaitFinal(url));
    EXPECT_EQ(2, r.Final(url)->status);
    // result carries the full narrow path of the finished file.
    EXPECT_EQ(Narrow(row.expected), r.Final(url)->result);
    EXPECT_EQ(123, r.Final(url)->fileSize);
    EXPECT_EQ(123, r.Final(url)->completedSize);
  }
  // This file lies outside dir_, so it is removed by hand.
  DeleteFileW((downloads + L"fetch_test_d.bin").c_str());
}

TEST_F(ScriptedLibrary, FailuresTheLibraryReportsEndTheTaskAsFailed) {
  struct Row {
    int state;
    const char* name;
    int nameLength;  // -1: the name's own
  };
  // The rows cover state 12, and state 11 with a name reaching outside the folder, an empty name,
  // or a claimed length of 5000 while the fake copies at most 1024 bytes.
  const Row rows[] = {
      {12, "x.bin", -1},
      {11, "..\\escape.bin", -1},  // a name that leaves the folder
      {11, "", -1},
      {11, "x.bin", 5000},         // a length beyond the record
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(n);
    Recorder r;
    const std::string url = U("fail" + std::to_string(++n));
    Download(&r, url, Save(L"x.bin"), 0);
    // fileSize 50 and completed 20 give the task partial progress before it ends.
    ASSERT_EQ(1, set_state_(url.c_str(), row.state, 50, 20, row.name, row.nameLength));
    ASSERT_TRUE(r.WaitFinal(url));
    EXPECT_EQ(6, r.Final(url)->status);
    // A failed end carries no file path.
    EXPECT_EQ("", r.Final(url)->result);
  }
}

TEST_F(ScriptedLibrary, TasksTheLibraryRefusesAreDroppedWithoutANotification) {
  for (const char* call : {"init", "create_new_task", "start_task"}) {
    SCOPED_TRACE(call);
    Recorder r;
    const std::string url = U(std::string("refused_") + call);
    // -1 refuses the named call: init and create_new_task are refused before any task runs,
    // start_task after the task is created.
    set_result_(call, -1);
    Download(&r, url, Save(L"refused.bin"), 0);
    EXPECT_NE(std::string::npos, Log().find(std::string(call) + "("));
    PumpFor(400);
    // A refused task ends silently, with no notification of any status for the URL.
    EXPECT_EQ(0, r.Count(url));
    set_result_(call, 0);
    Download(&r, url, Save(L"refused.bin"), 0);  // dropped, so accepted again
    EXPECT_TRUE(PumpUntil([&] { return r.Count(url, 1) > 0; }));
    // Unloads between iterations, so the next Download loads the library again and makes a fresh
    // init call.
    CFileDownloadManager::Uninit();
  }
}

TEST_F(ScriptedLibrary, APartialDownloadIsContinued) {
  Recorder r;
  // The key must equal the path the engine asks about: the save folder plus the name.
  set_tempfile_(Save(L"part.bin").c_str());
  Download(&r, U("part"), Save(L"part.bin"), 0);
  EXPECT_NE(std::string::npos, Log().find("is_tempfile_exist(" + Save(L"part.bin") +
                                          ");create_continued_task(" + U("part") + "|"));
  EXPECT_EQ(std::string::npos, Log().find("create_new_task("));

  // A continuation the library refuses falls back to a new task.
  set_result_("create_continued_task", -1);
  set_tempfile_(Save(L"part2.bin").c_str());
  Download(&r, U("part2"), Save(L"part2.bin"), 0);
  EXPECT_NE(std::string::npos, Log().find("create_new_task(" + U("part2") + "|"));
}

TEST_F(ScriptedLibrary, StaleTemporaryFilesOfTheUrlArePurged) {
  const std::wstring downloads = Wide(CFileDownloadManager::GetDownloadTempPath());
  const wchar_t* const files[] = {L"stalex_1.tmp", L"stalex_2.dat", L"stalexkeep.txt",
                                  L"other_1.tmp"};
  for (const wchar_t* f : files) ASSERT_TRUE(WriteFileBytes(downloads + f, "old"));
  // Marks one stale file read-only, yet it must still be deleted.
  SetFileAttributesW((downloads + L"stalex_2.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  Recorder r;
  // The wildcard-prefix URL comes first, so any deletion it made would fail the keep checks below.
  Download(&r, U("*_wild.zip"), Save(L"w.zip"), 0);  // a wildcard prefix deletes nothing
  Download(&r, U("dir/stalex_v2.zip"), Save(L"s.zip"), 0);
  auto exists = [&](const wchar_t* f) {
    return GetFileAttributesW((downloads + f).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  // For "dir/stalex_v2.zip", only names starting with "stalex_" are removed; stalexkeep.txt and
  // other_1.tmp remain.
  EXPECT_FALSE(exists(L"stalex_1.tmp"));
  EXPECT_FALSE(exists(L"stalex_2.dat"));
  EXPECT_TRUE(exists(L"stalexkeep.txt"));
  EXPECT_TRUE(exists(L"other_1.tmp"));
  // Cleans up the download folder, which outlives the test.
  for (const wchar_t* f : files) DeleteFileW((downloads + f).c_str());
}

TEST_F(ScriptedLibrary, AHandlerThatPumpsMessagesIsNotPolledAgainMeanwhile) {
  Recorder r;
  // -1 means the hook has not run yet; the hook acts only on the first busy1 notification.
  int nested = -1;
  int othersMeanwhile = 0;
  bool inside = false;
  r.hook = [&](const FileDownloadInfo& info) {
    if (info.url != U("busy1") || nested >= 0) return;
    inside = true;
    const int mine = r.Count(U("busy1"));
    const int others = r.Count(U("busy2"));
    PumpFor(900);  // three poll periods
    nested = r.Count(U("busy1")) - mine;
    othersMeanwhile = r.Count(U("busy2")) - others;
    inside = false;
  };
  Download(&r, U("busy1"), Save(L"b1"), 0);
  Download(&r, U("busy2"), Save(L"b2"), 0);
  ASSERT_TRUE(PumpUntil([&] { return nested >= 0; }));
  // No busy1 notification arrives while its own handler is pumping messages, though busy2 keeps
  // being polled.
  EXPECT_EQ(0, nested);
  EXPECT_GT(othersMeanwhile, 0);
}

// The library without get_failure_detail is not used at all.
class IncompleteLibrary : public ScriptedLibrary {
 protected:
  IncompleteLibrary() : ScriptedLibrary(L"fakelib_incomplete") {}
};

// Not even init is logged and nothing is notified: a library missing get_failure_detail is
// rejected before it is used.
TEST_F(IncompleteLibrary, IsNeverInitialised) {
  Recorder r;
  Download(&r, U("incomplete"), Save(L"i.bin"), 0);
  PumpFor(400);
  EXPECT_EQ("", Log());
  EXPECT_EQ(0, r.Count(U("incomplete")));
}
