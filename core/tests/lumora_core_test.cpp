// The game box core in this process: its method table, its hidden window and the messages
// other processes send it, and the statistics methods with the URLs they queue.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "stat_reporter.h"
#include "stat_sender.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

// Records what the core queues on the process-wide statistics sender.
class QueuedStats {
 public:
  // Each URL the process-wide sender reports while this object lives is appended under mu_, so
  // urls() can read the list while reports may still be arriving.
  QueuedStats() {
    CStatSender::Instance().SetObserver([this](const std::wstring& url) {
      std::lock_guard<std::mutex> hold(mu_);
      urls_.push_back(url);
    });
  }
  // Clearing the observer keeps the sender from calling a lambda that captured this after the
  // object is gone.
  ~QueuedStats() { CStatSender::Instance().SetObserver(nullptr); }
  // Returns a copy made under the lock, so the caller holds no lock while checking it.
  std::vector<std::wstring> urls() const {
    std::lock_guard<std::mutex> hold(mu_);
    return urls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::wstring> urls_;
};

// Narrow keeps only the low byte of each wchar_t, so it suits ASCII text in failure messages;
// other characters come out mangled.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class LumoraCoreTest : public ::testing::Test {
 protected:
  // Each test runs with COM set up as a single-threaded apartment on this thread, and TearDown
  // undoes it.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace

// Method names are matched without regard to case, so "GETVERSIONSTRING" reaches the same method
// as its mixed-case form, while a name with no method gives S_FALSE rather than an error.
TEST_F(LumoraCoreTest, AnswersAnUnknownNameWithSFalseAndMethodsInAnyCase) {
  CoreHost host;
  EXPECT_EQ(S_FALSE, host.Call(L"NOSUCHMETHOD"));
  EXPECT_EQ(S_OK, host.Call(L"SubmitFeedbackString"));
  unique_variant result;
  EXPECT_EQ(S_OK, host.Call(L"GETVERSIONSTRING", result.put()));
  EXPECT_EQ(VT_BSTR, result.vt());
}

TEST_F(LumoraCoreTest, HiddenWindowIsFoundByTitleAndRaisesItsEvents) {
  CoreHost host;
  // HWND_MESSAGE limits the search to message-only windows, so the core's hidden window is found
  // by its title alone.
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, CLumoraCore::kWindowTitle);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(host.object()->hidden_window(), window);

  // A message with no parameters still raises its event, with no arguments.
  SendMessageW(window, CLumoraCore::kMsgActivateMainWnd, 0, 0);
  // x = -5 in the low word, y = -7 in the high word: both arrive sign-extended.
  SendMessageW(window, CLumoraCore::kMsgFlashRButtonDown, 0,
               static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(static_cast<WORD>(-5), static_cast<WORD>(-7)))));
  // MAKELONG(300, 20) puts x = 300 in the low word and y = 20 in the high word.
  SendMessageW(window, CLumoraCore::kMsgFlashRButtonDown, 0, MAKELONG(300, 20));
  ASSERT_EQ((std::vector<std::wstring>{L"ActivateMainWnd", L"OnFlashRBtnDown", L"OnFlashRBtnDown"}), host.EventNames());
  // Event arguments come in reverse order: args[1] holds x and args[0] holds y.
  const auto& negative = host.Events()[1].args;
  EXPECT_EQ(VT_I4, negative[1].vt());
  EXPECT_EQ(-5, V_I4(negative[1].get()));
  EXPECT_EQ(-7, V_I4(negative[0].get()));
  EXPECT_EQ(300, V_I4(host.Events()[2].args[1].get()));
  EXPECT_EQ(20, V_I4(host.Events()[2].args[0].get()));
}

TEST_F(LumoraCoreTest, StatisticsMethodsQueueTheCoreUrlForm) {
  CoreHost host;
  QueuedStats queued;
  unique_variant version;
  ASSERT_EQ(S_OK, host.Call(L"GETVERSIONSTRING", version.put()));
  unique_variant peer;
  ASSERT_EQ(S_OK, host.Call(L"GETPEERID", peer.put()));
  ASSERT_EQ(VT_BSTR, peer.vt());
  EXPECT_EQ(CStatReporter::Instance().GetPeerId(), BstrOf(*peer.get()));

  // The statistics URLs point at the local test server's port.
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(CoreTestServer().port()) + L"/gen_pgv_stat.fcg?";
  // ADDSTAT with event 500 and an empty text gives u=500, the peer id and the version, then an
  // empty field between the two ampersands before rd=.
  const std::wstring head = base + L"u=500&u1=" + BstrOf(*peer.get()) + L"&u2=" + BstrOf(*version.get()) + L"&&rd=";
  ASSERT_EQ(S_OK, host.Call(L"ADDSTAT", nullptr, Bstr(L"500"), Bstr(L"")));
  // Not strings: refused, nothing queued.
  EXPECT_EQ(E_INVALIDARG, host.Call(L"ADDSTAT", nullptr, I4(500), Bstr(L"")));
  // Too few arguments are refused in the same way as a wrong type.
  EXPECT_EQ(E_INVALIDARG, host.Call(L"ADDSTAT", nullptr, Bstr(L"500")));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"FEEDBACK", nullptr, Bstr(L"a"), I4(1)));
  // FEEDBACK is event 301 with its two texts, cut at 511 characters; ADDSTAT has no limit.
  ASSERT_EQ(S_OK, host.Call(L"FEEDBACK", nullptr, Bstr(L"short"), Bstr(L"text")));
  // 600 characters goes past FEEDBACK's 511-character cut.
  const std::wstring longText(600, L'y');
  ASSERT_EQ(S_OK, host.Call(L"FEEDBACK", nullptr, Bstr(L"long"), Bstr(longText.c_str())));
  ASSERT_EQ(S_OK, host.Call(L"ADDSTAT", nullptr, Bstr(L"9"), Bstr(longText.c_str())));

  // Four calls were accepted (ADDSTAT 500, FEEDBACK short, FEEDBACK long, ADDSTAT 9); the three
  // refused calls queued nothing.
  const auto urls = queued.urls();
  ASSERT_EQ(4u, urls.size());
  EXPECT_EQ(head, urls[0].substr(0, head.size()));
  // The rd value may be negative, so only its form as a decimal integer is checked.
  EXPECT_TRUE(std::regex_match(urls[0].substr(head.size()), std::wregex(L"-?[0-9]+"))) << Narrow(urls[0]);
  // The comparison runs up to and including "&rd=", because the value after it changes from call
  // to call.
  EXPECT_EQ(base + L"u=301&u1=" + BstrOf(*peer.get()) + L"&u2=" + BstrOf(*version.get()) + L"&u3=short&u4=text&rd=",
            urls[1].substr(0, urls[1].find(L"&rd=") + 4));
  // The whole long FEEDBACK URL comes to exactly 511 characters, and substr(508) takes its last
  // three, which come from the text of y's.
  EXPECT_EQ(511u, urls[2].size());
  EXPECT_EQ(L"yyy", urls[2].substr(508));
  // ADDSTAT is not cut, so its URL holds all 600 characters of the text.
  EXPECT_GT(urls[3].size(), 600u);

  // They reach the statistics service.
  const size_t before = CoreTestServer().RequestCount("/gen_pgv_stat.fcg");
  // The count includes any requests made before this test; before appears only in the failure
  // message.
  EXPECT_TRUE(PumpUntil([&] { return CoreTestServer().RequestCount("/gen_pgv_stat.fcg") >= 4; }, 30000)) << before;
}
