// The stand-in download library through its own entry points, against the local HTTP server:
// the task record at its offsets, failures as state 12, resuming a stopped task with a Range
// request only when the server answers exactly what was asked of the same file, and speed
// limits that hold over time (checked as lower bounds on the elapsed time only).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "http_test_server.h"
#include "rate_limiter.h"
#include "test_paths.h"

using namespace qorvin::testing;

namespace {

using InitFn = int(__cdecl*)(int);
using VoidFn = int(__cdecl*)();
using CreateFn = int(__cdecl*)(const char*, int, const char*, int, const char*, int, const char*,
                               int, const char*, int, uint32_t*);
using PathFn = int(__cdecl*)(const char*, int);
using TaskFn = int(__cdecl*)(uint32_t);
using QueryFn = int(__cdecl*)(uint32_t, void*);
using LimitFn = int(__cdecl*)(int);
using UploadFn = int(__cdecl*)(int, int);

template <typename Fn>
Fn Get(HMODULE m, const char* name) {
  // Converting through a generic function-pointer type turns the FARPROC into the typed pointer; a
  // missing export gives null, which SetUp checks for each one.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Byte i is (i*151 + seed*13 + i/2048) mod 256, so seed 1 gives 13 at i=0 and 164 at i=1. The
  // i>>11 term shifts the pattern every 2048 bytes, so equal-length bodies with different seeds or
  // offsets differ.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151 + seed * 13 + (i >> 11)) & 0xFF);
  return s;
}

HttpResponse Answer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Each wchar_t is cut to a char, so only ASCII paths and names come through unchanged.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct Record {
  int32_t state;
  int32_t fileSize;
  int64_t downloaded;
  int32_t completed;
  std::string name;
};

class StandInLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DLL is loaded from the test module's own folder, so it must sit beside the test
    // executable.
    module_ = LoadLibraryW((ModuleDir() + L"download_interface.dll").c_str());
    ASSERT_NE(nullptr, module_);
    init = Get<InitFn>(module_, "init");
    uninit = Get<VoidFn>(module_, "uninit");
    create_new_task = Get<CreateFn>(module_, "create_new_task");
    create_continued_task = Get<CreateFn>(module_, "create_continued_task");
    is_tempfile_exist = Get<PathFn>(module_, "is_tempfile_exist");
    start_task = Get<TaskFn>(module_, "start_task");
    stop_task = Get<TaskFn>(module_, "stop_task");
    delete_task = Get<TaskFn>(module_, "delete_task");
    query_task_info = Get<QueryFn>(module_, "query_task_info");
    set_speed_limit = Get<LimitFn>(module_, "set_speed_limit");
    cancel_speed_limit = Get<VoidFn>(module_, "cancel_speed_limit");
    set_upload_speed_limit = Get<UploadFn>(module_, "set_upload_speed_limit");
    // get_failure_detail is only required to exist, because no test calls it.
    ASSERT_TRUE(init && uninit && create_new_task && create_continued_task && is_tempfile_exist &&
                start_task && stop_task && delete_task && query_task_info &&
                GetProcAddress(module_, "get_failure_detail") && set_speed_limit &&
                cancel_speed_limit && set_upload_speed_limit);
    // Every task call below depends on init succeeding; TearDown pairs it with uninit.
    ASSERT_EQ(0, init(0));
    ASSERT_TRUE(server_.ok());
  }
  void TearDown() override {
    if (module_) {
      uninit();
      FreeLibrary(module_);
    }
  }

  // The two empty string pairs fill the unnamed parameters, and id 0 stands for any failed create
  // (rc below zero).
  uint32_t Create(bool continued, const std::string& url, const std::string& name) {
    const std::string folder = Narrow(dir_.path());
    uint32_t id = 0;
    const int rc = (continued ? create_continued_task : create_new_task)(
        url.c_str(), static_cast<int>(url.size()), "", 0, "", 0, folder.c_str(),
        static_cast<int>(folder.size()), name.c_str(), static_cast<int>(name.size()), &id);
    return rc >= 0 ? id : 0;
  }

  Record Query(uint32_t id) {
    // The buffer holds a 0x40-byte header plus up to 1024 name bytes. It is zeroed, so fields the
    // library leaves unwritten read as 0.
    alignas(8) unsigned char raw[0x40 + 1024] = {};
    query_task_info(id, raw);
    Record r;
    std::memcpy(&r.state, raw + 0x00, 4);
    std::memcpy(&r.fileSize, raw + 0x1C, 4);
    std::memcpy(&r.downloaded, raw + 0x24, 8);
    std::memcpy(&r.completed, raw + 0x2C, 4);
    int32_t length = 0;
    std::memcpy(&length, raw + 0x38, 4);
    // A name length outside 1..1024 yields an empty name instead of reading past the buffer.
    r.name.assign(reinterpret_cast<char*>(raw + 0x40), length > 0 && length <= 1024 ? length : 0);
    return r;
  }

  // Polls until the task leaves the running states or `pred` holds; returns the last record.
  template <typename Pred>
  Record WaitFor(uint32_t id, Pred pred, DWORD timeoutMs = 30000) {
    // The unsigned DWORD subtraction in the loop stays correct across a GetTickCount wraparound.
    // On timeout the last record is still returned, so the caller's expectation reports the state
    // the task was stuck in.
    const DWORD start = GetTickCount();
    Record r = Query(id);
    while (!pred(r) && GetTickCount() - start < timeoutMs) {
      Sleep(20);
      r = Query(id);
    }
    return r;
  }
  Record WaitForEnd(uint32_t id) {
    // 11 and 12 are kStateFinished and kStateFailed.
    return WaitFor(id, [](const Record& r) { return r.state == 11 || r.state == 12; });
  }

  std::string Url(const std::string& path) const { return server_.base() + path; }
  std::string FileText(const std::wstring& name) {
    std::string bytes;
    ReadFileBytes(dir_ / name, &bytes);
    return bytes;
  }

  HttpTestServer server_;
  ScratchDir dir_{L"dli"};
  HMODULE module_ = nullptr;
  InitFn init = nullptr;
  VoidFn uninit = nullptr;
  CreateFn create_new_task = nullptr;
  CreateFn create_continued_task = nullptr;
  PathFn is_tempfile_exist = nullptr;
  TaskFn start_task = nullptr;
  TaskFn stop_task = nullptr;
  TaskFn delete_task = nullptr;
  QueryFn query_task_info = nullptr;
  LimitFn set_speed_limit = nullptr;
  VoidFn cancel_speed_limit = nullptr;
  UploadFn set_upload_speed_limit = nullptr;
};

}  // namespace

TEST_F(StandInLibrary, DownloadsIntoTheTargetAndFillsTheRecordAtItsOffsets) {
  const std::string body = Bytes(300000, 1);
  server_.Route("/files/game_part.bin", Answer(200, body));
  const uint32_t id = Create(false, Url("/files/game_part.bin"), "one.bin");
  ASSERT_NE(0u, id);
  ASSERT_EQ(0, start_task(id));
  const Record r = WaitForEnd(id);
  EXPECT_EQ(11, r.state);
  EXPECT_EQ(300000, r.fileSize);
  EXPECT_EQ(300000, r.downloaded);
  EXPECT_EQ(300000, r.completed);
  EXPECT_EQ("one.bin", r.name);
  // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing two 300000-byte bodies.
  EXPECT_TRUE(FileText(L"one.bin") == body);
  // Zero means no partial file is left, because a finished download moves it onto the target.
  EXPECT_EQ(0, is_tempfile_exist(Narrow(dir_ / L"one.bin").c_str(),
                                 static_cast<int>(Narrow(dir_ / L"one.bin").size())));

  // Without a file name the URL's last segment names the file.
  server_.Route("/files/named.dat", Answer(200, "abc"));
  // The query string is not part of the derived name, which must come out as "named.dat".
  const uint32_t id2 = Create(false, Url("/files/named.dat?x=1"), "");
  ASSERT_EQ(0, start_task(id2));
  EXPECT_EQ(11, WaitForEnd(id2).state);
  EXPECT_EQ("named.dat", Query(id2).name);
  EXPECT_EQ("abc", FileText(L"named.dat"));
}

TEST_F(StandInLibrary, ServerErrorsAndBadArgumentsFail) {
  server_.Route("/missing.bin", Answer(404, "no"));
  uint32_t id = Create(false, Url("/missing.bin"), "m.bin");
  ASSERT_EQ(0, start_task(id));
  EXPECT_EQ(12, WaitForEnd(id).state);

  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails and
  // the task ends in state 12.
  id = Create(false, "http://127.0.0.1:1/closed.bin", "c.bin");
  ASSERT_EQ(0, start_task(id));
  EXPECT_EQ(12, WaitForEnd(id).state);

  // Names that climb out of or descend below the folder are refused at create time, as is an empty
  // URL.
  EXPECT_EQ(0u, Create(false, Url("/x"), "..\\escape.bin"));
  EXPECT_EQ(0u, Create(false, Url("/x"), "sub\\x.bin"));
  EXPECT_EQ(0u, Create(false, "", "x.bin"));
  EXPECT_EQ(0u, Create(true, Url("/x"), "never_started.bin"));  // nothing to continue
  // A null id pointer is refused with -1, not answered with id 0.
  EXPECT_EQ(-1, create_new_task("u", 1, "", 0, "", 0, "C:\\", 3, "n", 1, nullptr));
  EXPECT_EQ(-1, start_task(987654));
  EXPECT_EQ(12, Query(987654).state);
}

// A partial file left by a stopped task, then continued against the server as the row says.
TEST_F(StandInLibrary, ContinuesAPartialFileOnlyWithExactlyTheAskedRange) {
  struct Row {
    const char* name;
    bool honorRange;  // the server answers a Range with 206
    bool changeBody;  // the file on the server changed meanwhile
    bool sameSize;    // ... keeping its size (told apart by the ETag)
  };
  const Row rows[] = {
      {"resumes", true, false, false},
      {"range ignored", false, false, false},
      {"file grew", true, true, false},
      {"same size, new etag", true, true, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = "/r/file" + std::to_string(++n) + ".bin";
    const std::string first = Bytes(400000, n);
    HttpResponse slow = Answer(200, first);
    slow.headers = {{"ETag", "\"v1\""}};
    slow.chunkBytes = 8192;
    slow.chunkDelayMs = 15;
    server_.Route(path, slow);

    const std::string name = "part" + std::to_string(n) + ".bin";
    const std::string target = Narrow(dir_ / std::wstring(name.begin(), name.end()));
    uint32_t id = Create(false, Url(path), name);
    ASSERT_EQ(0, start_task(id));
    // 400000 bytes sent as 8192-byte chunks 15 ms apart take about 49 × 15 = 735 ms, which leaves
    // time to stop the task once 60000 bytes are in the partial file.
    const Record partial = WaitFor(id, [](const Record& r) { return r.completed >= 60000 || r.state >= 11; });
    // State 1 confirms the task was still running, so the stop really leaves a partial file.
    ASSERT_EQ(1, partial.state);
    ASSERT_EQ(0, stop_task(id));
    ASSERT_EQ(0, delete_task(id));
    // The partial file must survive both stop and delete so the continued task can find it.
    EXPECT_NE(0, is_tempfile_exist(target.c_str(), static_cast<int>(target.size())));

    std::string final = first;
    // A changed body either keeps the size or grows by 5000 bytes, and seed n+50 makes its bytes
    // differ from the first body.
    if (row.changeBody) final = Bytes(row.sameSize ? first.size() : first.size() + 5000, n + 50);
    HttpResponse fast = Answer(200, final);
    fast.headers = {{"ETag", row.changeBody ? "\"v2\"" : "\"v1\""}};
    fast.honorRange = row.honorRange;
    server_.Route(path, fast);

    const size_t before = server_.Requests().size();
    id = Create(true, Url(path), name);
    ASSERT_NE(0u, id);
    ASSERT_EQ(0, start_task(id));
    const Record done = WaitForEnd(id);
    EXPECT_EQ(11, done.state);
    EXPECT_TRUE(FileText(std::wstring(name.begin(), name.end())) == final)
        << "the finished file differs from the server's file";

    // The continuation asked for the rest of the partial file, with the validator it had.
    const auto requests = server_.Requests();
    ASSERT_GT(requests.size(), before);
    // The first request logged after `before` is the continued task's opening request.
    const HttpRequest& ask = requests[before];
    const auto range = ask.headers.find("range");
    ASSERT_NE(ask.headers.end(), range);
    // rfind with position 0 returns 0 only when the header starts with "bytes=".
    EXPECT_EQ(0u, range->second.rfind("bytes=", 0));
    // The range must start at or after the 60000 bytes already in the partial file.
    EXPECT_GE(std::stoll(range->second.substr(6)), 60000);
    // If-Range must carry the ETag stored with the partial file, "v1", even in rows where the
    // server has moved on to "v2".
    EXPECT_EQ("\"v1\"", ask.headers.count("if-range") ? ask.headers.at("if-range") : "");
  }
}

TEST_F(StandInLibrary, ADroppedConnectionIsContinuedWhereItBroke) {
  const std::string body = Bytes(200000, 9);
  HttpResponse flaky = Answer(200, body);
  flaky.dropAfter = 70000;  // every answer breaks after this many bytes
  server_.Route("/drop.bin", flaky);
  const uint32_t id = Create(false, Url("/drop.bin"), "drop.bin");
  ASSERT_EQ(0, start_task(id));
  EXPECT_EQ(11, WaitForEnd(id).state);
  EXPECT_TRUE(FileText(L"drop.bin") == body);
  EXPECT_GE(server_.RequestCount("/drop.bin"), 3u);
}

TEST_F(StandInLibrary, DownloadSpeedLimitHoldsOverTime) {
  const std::string body = Bytes(256 * 1024, 4);
  server_.Route("/limited.bin", Answer(200, body));
  ASSERT_EQ(0, set_speed_limit(64));  // KB per second
  ASSERT_EQ(0, set_upload_speed_limit(-1, -1));
  const DWORD start = GetTickCount();
  const uint32_t id = Create(false, Url("/limited.bin"), "limited.bin");
  ASSERT_EQ(0, start_task(id));
  EXPECT_EQ(11, WaitForEnd(id).state);
  const DWORD elapsed = GetTickCount() - start;
  cancel_speed_limit();
  EXPECT_TRUE(FileText(L"limited.bin") == body);
  // 256 KB at 64 KB/s needs three full windows after the first; half of that as a loose bound.
  EXPECT_GE(elapsed, 1500u);
}

TEST_F(StandInLibrary, UninitStopsRunningTasksPromptly) {
  HttpResponse slow = Answer(200, Bytes(500000, 5));
  // 1000 bytes every 50 ms makes 500000 bytes last about 25 s, so the task is still running when
  // uninit is called.
  slow.chunkBytes = 1000;
  slow.chunkDelayMs = 50;
  server_.Route("/slow.bin", slow);
  const uint32_t id = Create(false, Url("/slow.bin"), "slow.bin");
  ASSERT_EQ(0, start_task(id));
  WaitFor(id, [](const Record& r) { return r.completed > 0; });
  const DWORD start = GetTickCount();
  EXPECT_EQ(0, uninit());
  EXPECT_LT(GetTickCount() - start, 5000u);
  EXPECT_EQ(12, Query(id).state);  // the task is gone
  // Re-initialising lets TearDown's uninit pair with an init again.
  init(0);
}

TEST(RateLimiter, KeepsEveryWindowWithinTheLimit) {
  download_interface::RateLimiter limiter;
  limiter.SetLimit(20000);
  // 20000 / 8 = 2500, which is above the 512 floor and below 65536.
  EXPECT_EQ(2500u, limiter.ChunkSize(65536));
  std::atomic<bool> stop{false};
  const DWORD start = GetTickCount();
  // Twenty 1000-byte bookings fill the window. Later ones wait until earlier entries expire after
  // 1000 ms, so the 21st, 41st and 61st start near 1 s, 2 s and 3 s.
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(limiter.Acquire(1000, stop));
  // 80000 bytes at 20000 per second: at least three windows after the first.
  EXPECT_GE(GetTickCount() - start, 1500u);

  // A stop request ends a wait without booking.
  stop = true;
  // Stop is already set, so Acquire returns false at its first check before booking anything.
  EXPECT_FALSE(limiter.Acquire(20000, stop));
  limiter.SetLimit(0);
  stop = false;
  // With the limit removed, even 1 GiB passes at once and nothing is booked.
  EXPECT_TRUE(limiter.Acquire(1 << 30, stop));
}
