// The statistics library: the content path of a game id against an MD5 computed here, the
// statistics URL form, version texts, and the sender's batches against the local HTTP server.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app_data.h"
#include "deploy_settings.h"
#include "game_path.h"
#include "http_test_server.h"
#include "module_version.h"
#include "stat_sender.h"
#include "stat_url.h"
#include "test_paths.h"

using namespace qorvin;
using qorvin::testing::HttpTestServer;

namespace {

// RFC 1321, written out here so the test does not trust the code under test's hash provider.
std::string ReferenceMd5Hex(const std::string& message) {
  static const uint32_t kK[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  // The message is padded in a copy: append 0x80, zero bytes until the length is 56 modulo 64,
  // then the bit count as 8 little-endian bytes. For "abc", 3 bytes become 4, then 56, then 64
  // (one block, bit count 24); the 80-digit test text becomes 128 bytes (two blocks).
  std::string m = message;
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  m += '\x80';
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 0; i < 8; ++i) m += static_cast<char>((bits >> (8 * i)) & 0xff);
  // Chaining state carried from block to block; each block's result is added into it.
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[16];
    // Each 64-byte block is read as sixteen 32-bit words, least significant byte first.
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 0; b < 4; ++b) w[i] |= static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + b])) << (8 * b);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      // Four rounds of 16 steps, each with its own mixing function and its own order of message
      // words. For example, step 17 uses word (5*17+1)%16 = 6, step 33 uses (3*33+5)%16 = 8, and
      // step 48 uses (7*48)%16 = 0.
      if (i < 16) { f = (b & c) | (~b & d); g = i; }
      else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
      else { f = c ^ (b | ~d); g = (7 * i) % 16; }
      // Step i adds kK[i] and the chosen word, then rotates left by kS[i]. kS is never 0 or 32, so
      // both shifts stay in range.
      const uint32_t x = a + f + kK[i] + w[g];
      a = d;
      d = c;
      c = b;
      b = b + ((x << kS[i]) | (x >> (32 - kS[i])));
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
  }
  std::string hex;
  char two[3];
  // Each state word is written as 4 bytes, least significant first, h[0] first, giving 32 hex
  // digits.
  for (uint32_t v : h)
    for (int i = 0; i < 4; ++i) {
      std::snprintf(two, sizeof two, "%02x", (v >> (8 * i)) & 0xff);
      hex += two;
    }
  return hex;
}

// Copies each char value into a wchar_t with no decoding. It is used here only on ASCII hex
// digits, decimal numbers and URLs.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

// Known answers for the empty text, a one-block text and the 80-digit text that spans two blocks.
TEST(ReferenceMd5, MatchesTheRfcTestSuite) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", ReferenceMd5Hex(""));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", ReferenceMd5Hex("abc"));
  EXPECT_EQ("57edf4a22be3c955ac49da2e2107b67a",
            ReferenceMd5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"));
}

// The cases show how the id is read as a number. Text with no leading digits gives 0, and digits
// stop at the first non-digit. Values past 2147483647 are clamped, leading spaces are skipped and
// a minus sign is kept. The path is built from the decimal number, not from the raw id.
TEST(MakeGamePath, HashesTheDecimalIdWithTheSuffix) {
  const std::string suffix = "k3Tz9qLm0P";
  struct Case {
    const wchar_t* gameId;
    int number;
  } cases[] = {
      {L"abc", 0}, {L"123xyz", 123}, {L"2147483647", 2147483647}, {L"99999999999", 2147483647},
      {L"  42", 42}, {L"-7", -7}, {L"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "game id " << std::string(c.gameId, c.gameId + wcslen(c.gameId)));
    EXPECT_EQ(c.number, GameIdNumber(c.gameId));
    const std::string hex = ReferenceMd5Hex(std::to_string(c.number) + suffix);
    // The expected path is the first hex byte, then the last hex byte (digits 30 and 31), then the
    // number, joined with slashes.
    const std::wstring expected = Widen(hex.substr(0, 2) + "/" + hex.substr(30, 2) + "/" + std::to_string(c.number));
    EXPECT_EQ(expected, MakeGamePath(c.gameId, suffix));
  }
  // The one-argument form takes the install's suffix.
  const std::string installSuffix = deploy::SettingA(deploy::Key::GamePathSuffix);
  ASSERT_EQ(10u, installSuffix.size());
  EXPECT_EQ(MakeGamePath(L"5001", installSuffix), MakeGamePath(L"5001"));
}

TEST(StatUrl, HasTheCoreFormAndCutsWhereAsked) {
  // An empty extra part still leaves its separator, hence the doubled "&&".
  EXPECT_EQ(L"http://h:1/gen_pgv_stat.fcg?u=500&u1=PEERZ&u2=1.2.3.4&&rd=77",
            FormatStatUrl(L"http://h:1", L"500", L"PEERZ", L"1.2.3.4", L"", 77));
  // 0xFFFFFFFF comes out as -1, so the rd value is printed as a signed 32-bit number.
  EXPECT_EQ(L"http://h/gen_pgv_stat.fcg?u=301&u1=P&u2=V&u3=a&u4=b&rd=-1",
            FormatStatUrl(L"http://h", L"301", L"P", L"V", L"u3=a&u4=b", 0xFFFFFFFFu));
  // The last argument caps the whole URL at 511 characters. The cut falls inside the 600-character
  // extra part, so rd never appears. The 45-character prefix is 42 characters of fixed form plus
  // the first three x's.
  const std::wstring longUrl = FormatStatUrl(L"http://h", L"301", L"P", L"V", std::wstring(600, L'x'), 5, 511);
  EXPECT_EQ(511u, longUrl.size());
  EXPECT_EQ(L"http://h/gen_pgv_stat.fcg?u=301&u1=P&u2=V&xxx", longUrl.substr(0, 45));
  EXPECT_EQ(L"http://" + deploy::Setting(deploy::Key::StatServer), StatServiceBase());
}

TEST(ModuleVersion, ReadsBothVersionsOrFails) {
  std::wstring text = L"untouched";
  EXPECT_FALSE(GetModuleProductVersion(qorvin::testing::ModuleDir() + L"no-such-file.dll", &text));
  // The test program's own path is found from the address of a function inside it. That file has
  // no version resource, so the call fails and the output text is left as it was.
  EXPECT_FALSE(GetModuleFileVersion(ModulePathOf(reinterpret_cast<const void*>(&ReferenceMd5Hex)), &text));
  EXPECT_EQ(L"untouched", text);  // the test program has no version resource
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(GetModuleProductVersion(std::wstring(system) + L"\\kernel32.dll", &text));
  // A system DLL's product version has four dotted parts, so it holds exactly three dots.
  EXPECT_EQ(3, std::count(text.begin(), text.end(), L'.')) << std::string(text.begin(), text.end());
}

TEST(AppDataFolder, IsAnExistingFolderWithoutTrailingBackslash) {
  const std::wstring folder = GetAppDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(L'\\', folder.back());
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The worker is held inside its first fetch while 200 more URLs are queued: they all go out in
// the next batch, in order, and reach the server; a text that is not a URL is skipped.
TEST(StatSender, SendsWhatPiledUpInOneBatchInOrder) {
  HttpTestServer server;
  ASSERT_TRUE(server.ok());
  // Both events are manual-reset, so once set they stay set for any later wait.
  HANDLE firstFetch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::mutex mu;
  std::vector<size_t> batches;
  std::atomic<int> fetched{0};
  CStatSender::Options options;
  options.fetch = [&](const std::wstring& url) {
    // Only the first fetch blocks, for up to 10 s. Everything posted meanwhile piles up behind it.
    if (fetched++ == 0) {
      SetEvent(firstFetch);
      WaitForSingleObject(release, 10000);
    }
    CStatSender::FetchToCache(url);
  };
  options.onBatch = [&](size_t n) {
    std::lock_guard<std::mutex> hold(mu);
    batches.push_back(n);
  };
  const std::wstring base = Widen(server.base());
  {
    CStatSender sender(options);
    sender.PostStat(base + L"/gen_pgv_stat.fcg?u=first");
    // Queueing only starts once the worker is known to be inside its first fetch. Otherwise the
    // later URLs could be split across several batches.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(firstFetch, 10000));
    sender.PostStat(L"not a url");
    for (int i = 0; i < 200; ++i) sender.PostStat(base + L"/gen_pgv_stat.fcg?u=" + std::to_wstring(i));
    // 201 is the invalid text plus the 200 URLs; the first URL is already out of the queue.
    EXPECT_EQ(201u, sender.PendingCount());
    SetEvent(release);
    // Polls for up to 600 × 50 ms = 30 s until the server has seen the first URL and all 200
    // others.
    for (int i = 0; i < 600 && server.RequestCount("/gen_pgv_stat.fcg") < 201; ++i) Sleep(50);
  }
  // The events are closed only after the sender's block has ended.
  CloseHandle(firstFetch);
  CloseHandle(release);
  // The second batch counts 201 entries including the invalid text, yet the server sees only 201
  // requests in all. So the invalid text is counted in its batch but never fetched.
  EXPECT_EQ((std::vector<size_t>{1, 201}), batches);
  std::vector<std::string> seen;
  for (const auto& r : server.Requests())
    if (r.path == "/gen_pgv_stat.fcg") seen.push_back(r.query);
  ASSERT_EQ(201u, seen.size());
  EXPECT_EQ("u=first", seen[0]);
  for (int i = 0; i < 200; ++i) EXPECT_EQ("u=" + std::to_string(i), seen[static_cast<size_t>(i) + 1]);
}

// A worker that has sent everything and gone back to sleep is woken by the next URL, each
// time: a URL queued to an idle worker is never left pending.
TEST(StatSender, WakesAnIdleWorkerForEachLaterUrl) {
  std::mutex mu;
  std::vector<std::wstring> sent;
  // Auto-reset event: each wait consumes exactly one fetch's signal, so the loop sees the fetches
  // one at a time.
  HANDLE fetchedOne = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CStatSender::Options options;
  options.fetch = [&](const std::wstring& url) {
    {
      std::lock_guard<std::mutex> hold(mu);
      sent.push_back(url);
    }
    SetEvent(fetchedOne);
  };
  // A 1 ms pause lets the worker go idle well within the 30 ms sleep below.
  options.pauseMs = 1;
  {
    CStatSender sender(options);
    for (int i = 0; i < 5; ++i) {
      sender.PostStat(L"http://127.0.0.1:9/" + std::to_wstring(i));
      ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(fetchedOne, 10000)) << i;
      Sleep(30);  // long past the pause: the worker waits again with nothing pending
      EXPECT_EQ(0u, sender.PendingCount());
    }
  }
  CloseHandle(fetchedOne);
  ASSERT_EQ(5u, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(L"http://127.0.0.1:9/" + std::to_wstring(i), sent[i]);
}

TEST(StatSender, DropsWhatIsPendingWhenItGoesAway) {
  std::atomic<int> fetched{0};
  CStatSender::Options options;
  options.fetch = [&](const std::wstring&) { ++fetched; };
  // The sender is destroyed during this pause, so the second URL is still queued when the sender
  // goes away.
  options.pauseMs = 5000;  // the first batch's pause outlasts the sender
  {
    CStatSender sender(options);
    sender.PostStat(L"http://127.0.0.1:9/a");
    // Waits up to 200 × 10 ms for the first URL to be fetched before the second is posted.
    for (int i = 0; i < 200 && fetched == 0; ++i) Sleep(10);
    sender.PostStat(L"http://127.0.0.1:9/b");
  }
  // Only the first URL was fetched; the pending one was dropped without being sent.
  EXPECT_EQ(1, fetched.load());
}

TEST(StatSender, FetchesUrlsLongerThanAPath) {
  HttpTestServer server;
  ASSERT_TRUE(server.ok());
  // The URL is far longer than MAX_PATH (260 characters). A default-constructed sender fetches it
  // for real, with no fetch hook.
  const std::wstring url = Widen(server.base()) + L"/gen_pgv_stat.fcg?u=9&u3=" + std::wstring(700, L'y');
  {
    CStatSender sender;
    sender.PostStat(url);
    for (int i = 0; i < 600 && server.RequestCount("/gen_pgv_stat.fcg") == 0; ++i) Sleep(50);
  }
  ASSERT_EQ(1u, server.RequestCount("/gen_pgv_stat.fcg"));
  // The query is "u=9&u3=" (7 characters) plus the 700 y's, so it reached the server uncut.
  EXPECT_EQ(700u + 7u, server.Requests()[0].query.size());
}
