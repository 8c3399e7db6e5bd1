// The plain HTTP queue through the facade, against the local server: one transfer at a time in
// order, the body as the result or written to savePath, error pages as bodies, failures after
// three tries, the body cap, cancels, duplicates, Uninit during a transfer, and event handlers
// that call back into the engine.
#include <gtest/gtest.h>

#include <cstdio>

#include "fetch_test_support.h"

using namespace fetch_test;
using namespace qorvin::testing;

class PlainHttp : public ::testing::Test {
 protected:
  void TearDown() override {
    CFileDownloadManager::Uninit();
    PumpFor(50);
  }
  ScratchDir dir_{L"plain"};
};

TEST_F(PlainHttp, ReportsTheBodyOrWritesTheFile) {
  const std::string body = Bytes(200000, 1);
  Server().Route("/p/body.bin", Answer(200, body));
  Server().Route("/p/error.html", Answer(500, "<html>server error</html>"));
  Server().Route("/p/empty.txt", Answer(200, ""));
  struct Row {
    const char* path;
    std::wstring saveAs;  // empty: the body is the result
    std::string expected;
  };
  const Row rows[] = {
      {"/p/body.bin", L"", body},
      {"/p/body.bin", dir_ / L"new\\nested\\body.bin", body},
      {"/p/error.html", L"", "<html>server error</html>"},  // the status code is not examined
      {"/p/error.html", dir_ / L"error.html", "<html>server error</html>"},
      {"/p/empty.txt", L"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " -> " + Narrow(row.saveAs));
    Recorder r;
    const std::string url = Url(row.path);
    Download(&r, url, Narrow(row.saveAs), 2);
    ASSERT_TRUE(r.WaitFinal(url));
    const FileDownloadInfo& done = *r.Final(url);
    EXPECT_EQ(2, done.status);
    EXPECT_EQ(static_cast<int>(row.expected.size()), done.fileSize);
    EXPECT_EQ(done.fileSize, done.completedSize);
    EXPECT_GE(done.speed, 0.0f);
    EXPECT_EQ(1, r.Count(url));  // plain requests report only their end
    if (row.saveAs.empty()) {
      EXPECT_TRUE(done.result == row.expected);
    } else {
      EXPECT_EQ(Narrow(row.saveAs), done.result);
      std::string written;
      ASSERT_TRUE(ReadFileBytes(row.saveAs, &written));
      EXPECT_TRUE(written == row.expected);
    }
  }
}

// A body that breaks off before its announced length is a failed download, never a shorter file.
// (A chunked body has no length to compare; its cut shows only as WinINet's read error.)
TEST_F(PlainHttp, FailuresBrokenBodiesAndBodiesOverTheCapAreReportedAsFailed) {
  Server().Route("/p/over.bin", Answer(200, Bytes(kTestBodyCap + 1, 2)));
  Server().Route("/p/under.bin", Answer(200, Bytes(kTestBodyCap, 3)));
  // Chunked, with a stated length that lies low, so only the count while reading can stop it.
  auto chunked = [](const std::string& body) {
    std::string encoded;
    for (size_t at = 0; at < body.size(); at += 65536) {
      const std::string piece = body.substr(at, 65536);
      char size[16];
      snprintf(size, sizeof(size), "%zx\r\n", piece.size());
      encoded += size + piece + "\r\n";
    }
    HttpResponse r = Answer(200, encoded + "0\r\n\r\n");
    r.headers = {{"Transfer-Encoding", "chunked"}, {"Content-Length", "100"}};
    return r;
  };
  Server().Route("/p/over-chunked.bin", chunked(Bytes(kTestBodyCap + 50000, 4)));
  Server().Route("/p/under-chunked.bin", chunked(Bytes(kTestBodyCap, 4)));
  HttpResponse cut = Answer(200, Bytes(50000, 5));
  cut.dropAfter = 20000;
  Server().Route("/p/cut.bin", cut);
  struct Row {
    std::string url;
    int status;
  };
  const Row rows[] = {
      {"http://127.0.0.1:1/closed", 6},  // nothing listens: three failed opens
      {Url("/p/over.bin"), 6},
      {Url("/p/over-chunked.bin"), 6},
      {Url("/p/cut.bin"), 6},
      {Url("/p/under.bin"), 2},
      {Url("/p/under-chunked.bin"), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Recorder r;
    const std::wstring saveAs = dir_ / L"never.bin";
    Download(&r, row.url, row.status == 6 ? Narrow(saveAs) : "", 2);
    ASSERT_TRUE(r.WaitFinal(row.url));
    const FileDownloadInfo& done = *r.Final(row.url);
    EXPECT_EQ(row.status, done.status);
    if (row.status == 6) {
      EXPECT_EQ(0, done.fileSize);
      EXPECT_EQ(0, done.completedSize);
      EXPECT_EQ(0.0f, done.speed);
      EXPECT_EQ("", done.result);
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(saveAs.c_str()));
    } else {
      EXPECT_EQ(static_cast<size_t>(kTestBodyCap), done.result.size());
    }
  }
}

TEST_F(PlainHttp, RunsOneTransferAtATimeInOrder) {
  HttpResponse late = Answer(200, "first");
  late.delayMs = 700;
  Server().Route("/p/order1", late);
  Server().Route("/p/order2", Answer(200, "second"));
  std::vector<std::string> finished;
  Recorder r;
  r.hook = [&](const FileDownloadInfo& info) { finished.push_back(info.result); };
  Download(&r, Url("/p/order1"), "", 2);
  Download(&r, Url("/p/order2"), "", 2);
  PumpUntil([&] { return finished.size() == 2; });
  ASSERT_EQ(2u, finished.size());
  EXPECT_EQ("first", finished[0]);
  EXPECT_EQ("second", finished[1]);
}

TEST_F(PlainHttp, CancelsDuplicatesAndRequestsAgainAfterTheEnd) {
  Server().Route("/p/c1", Slow(Bytes(60000, 5), 2000, 30));  // about a second
  Server().Route("/p/c2", Answer(200, "two"));
  Server().Route("/p/c3", Answer(200, "three"));
  const std::string u1 = Url("/p/c1"), u2 = Url("/p/c2"), u3 = Url("/p/c3");
  Recorder r;
  Download(&r, u1, "", 2);
  Download(&r, u2, "", 2);
  Download(&r, u3, "", 2);
  Download(&r, u3, "", 2);  // active: ignored
  EXPECT_EQ(0, CFileDownloadManager::CancelDownloadFile(u2.c_str()));  // waiting
  PumpUntil([&] { return Server().RequestCount("/p/c1") == 1; });
  EXPECT_EQ(0, CFileDownloadManager::CancelDownloadFile(u1.c_str()));  // running
  ASSERT_TRUE(r.WaitFinal(u3));
  PumpFor(300);
  EXPECT_EQ(0, r.Count(u1));
  EXPECT_EQ(0, r.Count(u2));
  EXPECT_EQ(1, r.Count(u3));
  EXPECT_EQ(0u, Server().RequestCount("/p/c2"));
  EXPECT_EQ(1u, Server().RequestCount("/p/c3"));

  // A finished request: cancelling it changes nothing, and the URL is accepted again.
  EXPECT_EQ(0, CFileDownloadManager::CancelDownloadFile(u3.c_str()));
  Download(&r, u3, "", 2);
  ASSERT_TRUE(PumpUntil([&] { return r.Count(u3) == 2; }));
  EXPECT_EQ(2u, Server().RequestCount("/p/c3"));
}

TEST_F(PlainHttp, UninitDuringATransferLeavesTheWorkerHarmless) {
  Server().Route("/p/long", Slow(Bytes(100000, 6), 2000, 40));  // about two seconds
  Server().Route("/p/after", Answer(200, "after"));
  Recorder old, next;
  Download(&old, Url("/p/long"), Narrow(dir_ / L"long.bin"), 2);
  ASSERT_TRUE(PumpUntil([&] { return Server().RequestCount("/p/long") == 1; }));
  PumpFor(200);
  EXPECT_EQ(0, CFileDownloadManager::Uninit());
  Download(&next, Url("/p/after"), "", 2);
  ASSERT_TRUE(next.WaitFinal(Url("/p/after")));
  EXPECT_EQ("after", next.Final(Url("/p/after"))->result);
  PumpFor(2500);  // long enough for the old transfer to have ended and reported
  EXPECT_EQ(0, old.Count(Url("/p/long")));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir_ / L"long.bin").c_str()));
}

TEST_F(PlainHttp, EventHandlersMayCallBackIntoTheEngine) {
  Server().Route("/p/h1", Answer(200, "one"));
  Server().Route("/p/h2", Answer(200, "two"));
  Server().Route("/p/h3", Answer(200, "three"));
  Recorder r;
  bool requeued = false;
  r.hook = [&](const FileDownloadInfo& info) {
    if (info.url == Url("/p/h1") && !requeued) {
      requeued = true;
      Download(&r, Url("/p/h2"), "", 2);
      Download(&r, Url("/p/h1"), "", 2);  // the same URL again, from its own end
    } else if (info.url == Url("/p/h2")) {
      CFileDownloadManager::Uninit();  // drops the second /p/h1 before it starts
    }
  };
  Download(&r, Url("/p/h1"), "", 2);
  ASSERT_TRUE(r.WaitFinal(Url("/p/h2")));
  PumpFor(300);
  EXPECT_EQ(1, r.Count(Url("/p/h1")));
  r.hook = nullptr;
  Download(&r, Url("/p/h3"), "", 2);
  ASSERT_TRUE(r.WaitFinal(Url("/p/h3")));
}

TEST_F(PlainHttp, NarrowSavePathsAreReadInTheThreadsCodePage) {
  // A thread whose locale differs from the system's: the request's bytes are GBK text, which
  // the system code page would read as other characters.
  const LCID before = GetThreadLocale();
  const LCID chinese = MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT);
  ASSERT_NE(936u, GetACP()) << "the test needs a system code page other than GBK";
  ASSERT_TRUE(SetThreadLocale(chinese));
  const std::string gbkName = "\xC4\xE3\xBA\xC3.bin";  // "你好.bin"
  Server().Route("/p/cp.bin", Answer(200, "code page"));
  Recorder r;
  const std::string url = Url("/p/cp.bin");
  Download(&r, url, Narrow(dir_.path()) + gbkName, 2);
  const bool ended = r.WaitFinal(url);
  SetThreadLocale(before);
  ASSERT_TRUE(ended);
  EXPECT_EQ(2, r.Final(url)->status);
  std::string written;
  EXPECT_TRUE(ReadFileBytes(dir_ / L"\x4F60\x597D.bin", &written));
  EXPECT_EQ("code page", written);
}
