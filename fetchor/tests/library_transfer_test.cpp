// Library downloads for real: the engine drives the stand-in library against the local server.
// Progress arrives on the poll timer, at most three transfers run at once, pause and continue
// resume the partial file with a Range request, cancel and Uninit stop transfers, and the
// download limit slows a transfer down (checked loosely, as a lower bound only).
#include <gtest/gtest.h>

#include <algorithm>

#include "fetch_test_support.h"

using namespace fetch_test;
using namespace qorvin::testing;

namespace {

class LibraryTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_.ok());
    ASSERT_TRUE(CFileDownloadManager::HasDownloadLib());
  }
  // Uninit stops any transfer a test left running, and the limit goes back to 0 so a limit set by
  // one test does not slow the next; the 50 ms pump lets the engine's pending events arrive before
  // the next test starts.
  void TearDown() override {
    CFileDownloadManager::Uninit();
    CFileDownloadManager::SetDownloadSpeedLimit(0);
    PumpFor(50);
  }
  // Download takes a narrow path, so each destination inside the scratch folder is handed over as
  // one.
  std::string Save(const std::wstring& name) { return Narrow(dir_ / name); }
  std::string FileBytes(const std::wstring& name) {
    std::string bytes;
    ReadFileBytes(dir_ / name, &bytes);
    return bytes;
  }

  ScratchDir dir_{L"lt"};
  LibraryInstall install_{ModuleDir() + L"download_interface.dll"};
};

}  // namespace

TEST_F(LibraryTransfers, StoresTheFileAndReportsProgressOnTheWay) {
  // The route is paced so the transfer lasts long enough for the poll timer to report progress
  // before the end.
  const std::string body = Bytes(600000, 21);
  Server().Route("/t/progress.bin", Slow(body, 16384, 25));  // about a second
  Recorder r;
  const std::string url = Url("/t/progress.bin");
  Download(&r, url, Save(L"progress.bin"), 0);
  ASSERT_TRUE(r.WaitFinal(url));
  const FileDownloadInfo& done = *r.Final(url);
  EXPECT_EQ(2, done.status);
  EXPECT_EQ(Save(L"progress.bin"), done.result);
  EXPECT_EQ(600000, done.fileSize);
  EXPECT_EQ(600000, done.completedSize);
  EXPECT_GT(done.speed, 0.0f);
  // At least one status-1 event is required, and any such event must carry an empty result; only
  // the final event names the saved file.
  EXPECT_GE(r.Count(url, 1), 1);
  for (const FileDownloadInfo& e : r.events) {
    if (e.status == 1) {
      EXPECT_EQ("", e.result);
    }
  }
  EXPECT_TRUE(FileBytes(L"progress.bin") == body);
}

TEST_F(LibraryTransfers, AFourthDownloadWaitsForOneOfThreeToEnd) {
  Recorder r;
  for (int i = 1; i <= 4; ++i) {
    const std::string path = "/t/slot" + std::to_string(i);
    Server().Route(path, Slow(Bytes(120000, i), 4000, 25));  // under a second each
    Download(&r, Url(path), Save(L"slot" + std::to_wstring(i)), 0);
  }
  // Waits until the server has seen the first three requests. The further 300 ms with no request
  // for slot4 shows that the fourth waits while three run.
  ASSERT_TRUE(PumpUntil([] {
    return Server().RequestCount("/t/slot1") && Server().RequestCount("/t/slot2") &&
           Server().RequestCount("/t/slot3");
  }));
  PumpFor(300);
  EXPECT_EQ(0u, Server().RequestCount("/t/slot4"));
  // Every one of the four must still end with the right bytes, so slot4 starts once a slot is
  // free.
  for (int i = 1; i <= 4; ++i) {
    const std::string url = Url("/t/slot" + std::to_string(i));
    ASSERT_TRUE(r.WaitFinal(url));
    EXPECT_EQ(2, r.Final(url)->status);
    EXPECT_TRUE(FileBytes(L"slot" + std::to_wstring(i)) == Bytes(120000, i));
  }
}

TEST_F(LibraryTransfers, PauseThenContinueResumesThePartialFile) {
  const std::string body = Bytes(500000, 22);
  Server().Route("/t/resume.bin", Slow(body, 8192, 20));
  Recorder r;
  const std::string url = Url("/t/resume.bin");
  Download(&r, url, Save(L"resume.bin"), 0);
  int pausedAt = 0;
  // pausedAt is the largest completedSize seen in any event; waiting for 80000 bytes makes sure a
  // partial file exists before the pause.
  ASSERT_TRUE(PumpUntil([&] {
    for (const FileDownloadInfo& e : r.events) pausedAt = std::max(pausedAt, e.completedSize);
    return pausedAt >= 80000;
  }));
  CFileDownloadManager::PauseDownloadFile(url.c_str());
  // After a 500 ms settle, a further 400 ms must add no events and no final event, so a paused
  // transfer reports nothing.
  PumpFor(500);
  const int eventsWhilePaused = r.Count(url);
  PumpFor(400);
  EXPECT_EQ(eventsWhilePaused, r.Count(url));
  EXPECT_EQ(nullptr, r.Final(url));

  // The route now answers at once with the whole body. `before` marks where the continued
  // transfer's requests begin, so requests[before] is the resume request.
  Server().Route("/t/resume.bin", Answer(200, body));
  const size_t before = Server().Requests().size();
  CFileDownloadManager::ContinueDownloadFile(url.c_str());
  ASSERT_TRUE(r.WaitFinal(url));
  EXPECT_EQ(2, r.Final(url)->status);
  EXPECT_TRUE(FileBytes(L"resume.bin") == body);
  const auto requests = Server().Requests();
  ASSERT_GT(requests.size(), before);
  const auto range = requests[before].headers.find("range");
  ASSERT_NE(requests[before].headers.end(), range);
  // substr(6) skips "bytes=", so "bytes=81920-" gives 81920. The resume must start no earlier than
  // the progress seen before the pause.
  EXPECT_GE(std::stoll(range->second.substr(6)), pausedAt);
}

TEST_F(LibraryTransfers, CancelAndUninitStopRunningTransfers) {
  Server().Route("/t/stop1", Slow(Bytes(400000, 23), 2000, 20));  // several seconds
  Server().Route("/t/stop2", Slow(Bytes(400000, 24), 2000, 20));
  Server().Route("/t/stop3", Slow(Bytes(400000, 25), 2000, 20));
  Recorder r;
  for (const char* p : {"/t/stop1", "/t/stop2", "/t/stop3"}) {
    // p + 3 drops the "/t/" prefix, so the files are saved as stop1, stop2 and stop3.
    Download(&r, Url(p), Save(Wide(p + 3)), 0);
  }
  // Waits for a progress event so stop1 is running, not queued, when it is cancelled.
  ASSERT_TRUE(PumpUntil([&] { return r.Count(Url("/t/stop1"), 1) > 0; }));
  CFileDownloadManager::CancelDownloadFile(Url("/t/stop1").c_str());
  const int afterCancel = r.Count(Url("/t/stop1"));
  const DWORD start = GetTickCount();
  // Uninit must return 0 within five seconds even though three transfers that take several seconds
  // are still running.
  EXPECT_EQ(0, CFileDownloadManager::Uninit());
  EXPECT_LT(GetTickCount() - start, 5000u);
  const size_t eventsAfterUninit = r.events.size();
  PumpFor(700);
  // No event may arrive after the cancel or Uninit, and the unfinished stop2 must leave no file
  // behind.
  EXPECT_EQ(afterCancel, r.Count(Url("/t/stop1")));
  EXPECT_EQ(eventsAfterUninit, r.events.size());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir_ / L"stop2").c_str()));

  // The engine starts again from scratch.
  Server().Route("/t/after", Answer(200, "after"));
  Download(&r, Url("/t/after"), Save(L"after"), 0);
  ASSERT_TRUE(r.WaitFinal(Url("/t/after")));
  EXPECT_EQ("after", FileBytes(L"after"));
}

TEST_F(LibraryTransfers, TheDownloadLimitSlowsTheTransfer) {
  // 192 KB under a 64 limit fills three one-second windows.
  const std::string body = Bytes(192 * 1024, 26);
  Server().Route("/t/limited", Answer(200, body));
  CFileDownloadManager::SetDownloadSpeedLimit(64);  // the stand-in counts KB per second
  Recorder r;
  const DWORD start = GetTickCount();
  Download(&r, Url("/t/limited"), Save(L"limited"), 0);
  ASSERT_TRUE(r.WaitFinal(Url("/t/limited")));
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_TRUE(FileBytes(L"limited") == body);
  // Two full windows after the first at the least; half of that as a loose bound.
  EXPECT_GE(elapsed, 1000u);
}
